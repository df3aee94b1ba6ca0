// The login of this installation: `token` and `user` in the shared settings store, and
// the four calls of the own service that manage them.
import { windowInfo, type JsonValue } from '@/bridge'
import { showWindow } from '@/bridge/commands'
import { message } from '@/frame/dialogs'
import { useViewStore } from '@/frame/state'
import { t } from '@/i18n'
import { setSettings, settings } from '@/settings'
import { ChainBreakErr, CustomErr, failureText, isCustomErr, post, setSessionCheck, type Envelope } from '@/transport'

/** A session check runs at most once per this many milliseconds in a window. */
export const CHECK_INTERVAL_MS = 600000
/** `data.respCode` of a login refused because the account's device limit is reached. */
export const DEVICE_LIMIT_CODE = 400401

export type LaunchSource = 'startup' | 'userinfo'

type Data = Record<string, unknown> | null | undefined

const dataOf = (envelope: Envelope<Data>): Record<string, unknown> =>
  envelope.data && typeof envelope.data === 'object' ? envelope.data : {}

const msgOf = (envelope: Envelope<Data>) => (typeof envelope.msg === 'string' ? envelope.msg : '')

const clearLogin = () => setSettings({ token: '', user: null })

export function loginType(username: string): 'email' | 'mobile' {
  return username.includes('@') ? 'email' : 'mobile'
}

/** Sends `user/login` with the fields as typed; resolves with the envelope. */
export function login(username: string, password: string) {
  return post<Envelope<Data>>('user/login', { username, password, type: loginType(username) })
}

/** Logs in and stores the login; a refusal fails with a `CustomErr` carrying the text to show. */
export async function loginAndStore(username: string, password: string): Promise<void> {
  const envelope = await login(username, password)
  const data = dataOf(envelope)
  if (envelope.code !== 1) {
    throw new CustomErr(data.respCode === DEVICE_LIMIT_CODE ? t('login.login_limit') : msgOf(envelope), data)
  }
  await setSettings({ token: (data.token ?? '') as JsonValue, user: (data.user ?? null) as JsonValue })
}

/** Sends `user/logout`; only the service's yes clears the stored login. */
export async function logout(): Promise<void> {
  const envelope = await post<Envelope<Data>>('user/logout', {})
  if (envelope.code !== 1) throw new CustomErr(msgOf(envelope), dataOf(envelope))
  await clearLogin()
}

/**
 * Renews the token and the user record. Code 3 means the service refuses the stored
 * login: with `relaunch` it is void and is cleared, and the settings window comes up.
 */
export async function launch({ source }: { source: LaunchSource }): Promise<void> {
  const envelope = await post<Envelope<Data>>('user/launch', { source })
  const data = dataOf(envelope)
  if (envelope.code === 3) {
    if (data.relaunch === true) {
      void clearLogin()
      showWindow('settings').catch((error: unknown) => console.debug('show_window settings', error))
    }
    throw new CustomErr(msgOf(envelope), data)
  }
  if (envelope.code !== 1 || typeof data.token !== 'string' || data.token === '') {
    throw new ChainBreakErr(msgOf(envelope), data)
  }
  await setSettings({ token: data.token, user: (data.user ?? null) as JsonValue })
}

/**
 * Asks the service whether the stored login still holds, at most once every ten minutes
 * per window, and only in the main and quick windows. Nothing of it is ever shown.
 */
export function sessionCheck(token: string, skip: boolean): void {
  if (!token || skip) return
  const label = windowInfo().label
  if (label !== 'main' && label !== 'quick') return
  const view = useViewStore()
  if (view.isUserChecked) return
  view.setUserChecked(true)
  setTimeout(() => view.setUserChecked(false), CHECK_INTERVAL_MS)
  post<Envelope<Data>>('user/check', {}).then(
    (envelope) => {
      if (envelope && dataOf(envelope).logout === true) void clearLogin()
    },
    (error: unknown) => console.debug('userCheck err', error),
  )
}

/** The main window's launch at start: renew, then check, and show only the service's word. */
export async function startupLaunch(): Promise<void> {
  let token = ''
  try {
    const stored = await settings.get<string>('token')
    token = typeof stored === 'string' ? stored : ''
  } catch (error) {
    console.debug('read token failed', error)
  }
  try {
    await launch({ source: 'startup' })
  } catch (error) {
    console.debug('userLaunch err', error)
    if (isCustomErr(error)) {
      message(error.message).catch((e: unknown) => console.debug('message box failed', e))
    }
  }
  sessionCheck(token, false)
}

/** The settings view's refresh: every failure is shown in a message box. */
export async function refreshLaunch(): Promise<void> {
  try {
    await launch({ source: 'userinfo' })
  } catch (error) {
    await message(failureText(error)).catch((e: unknown) => console.debug('message box failed', e))
  }
}

/** Lets the service client start the session check on every request. */
export function installSession(): void {
  setSessionCheck(sessionCheck)
}
