import { installAutomationHooks } from './automation'
import { startFrontEnd } from './frame/startup'

installAutomationHooks()
void startFrontEnd('#app')
