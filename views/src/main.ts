import { startFrontEnd } from './frame/startup'

void startFrontEnd('#app')
