// The login form's submit: one request at a time, the login stored in one write, then
// the window gives way to the settings window. A failure is shown and the fields stay.
import { showWindow } from '@/bridge/commands'
import { appWindow } from '@/bridge/window'
import { message } from '@/frame/dialogs'
import { loginAndStore } from '@/session'
import { failureText } from '@/transport'

export interface LoginSteps {
  login(account: string, password: string): Promise<void>
  hide(): Promise<unknown>
  showSettings(): Promise<unknown>
  close(): Promise<unknown>
  message(text: string): Promise<unknown>
}

const nativeSteps: LoginSteps = {
  login: loginAndStore,
  hide: () => appWindow.hide(),
  showSettings: () => showWindow('settings'),
  close: () => appWindow.close(),
  message: (text) => message(text),
}

/** A submitter with its in-flight guard; `inFlight` is reported through `onFlight`. */
export function createSubmitter(onFlight: (flag: boolean) => void, steps: LoginSteps = nativeSteps) {
  let inFlight = false
  return async function submit(account: string, password: string): Promise<void> {
    if (inFlight) return
    inFlight = true
    onFlight(true)
    try {
      await steps.login(account, password)
      await steps.hide()
      await steps.showSettings()
      await steps.close()
    } catch (error) {
      await steps.message(failureText(error)).catch((e: unknown) => console.debug('message box failed', e))
    } finally {
      inFlight = false
      onFlight(false)
    }
  }
}
