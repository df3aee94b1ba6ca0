// The settings view's update check: when to say nothing, when to ask, when the update
// is forced, and the run of one check from the question to the restart.
import semver from 'semver'

export type UpdateDecision =
  | { kind: 'stop' }
  | { kind: 'silent' }
  | { kind: 'prompt'; forced: boolean }

/**
 * Decides what a found update means. An unreadable version on either side stops the
 * check; a new major version is forced; a new major or minor version is needed; an
 * automatic check says nothing about a change of patch level alone.
 */
export function decideUpdate(current: string, next: string, manual: boolean): UpdateDecision {
  const now = semver.parse(current.trim())
  const found = semver.parse(next.trim())
  if (!now || !found) return { kind: 'stop' }
  const forced = now.major !== found.major
  const needed = forced || now.minor !== found.minor
  if (!manual && !needed) return { kind: 'silent' }
  return { kind: 'prompt', forced }
}

export interface FoundUpdate {
  version: string
  notes: string
}

/** What one update check needs of the shell and the catalog. */
export interface UpdateDeps {
  t(key: string): string
  appVersion(): Promise<string>
  check(): Promise<FoundUpdate | null>
  install(): Promise<unknown>
  message(text: string): Promise<unknown>
  /** A Yes/No question; true for Yes. */
  ask(text: string, title: string): Promise<boolean>
  /** An OK/Cancel question; true for OK. */
  confirm(text: string, title: string): Promise<boolean>
  exit(code: number): Promise<unknown>
  restart(): Promise<unknown>
  setUpdating(flag: boolean): void
}

/** Runs one update check; every failure is noted in the debug output only. */
export async function runUpdateCheck(manual: boolean, deps: UpdateDeps): Promise<void> {
  try {
    deps.setUpdating(true)
    let version: string
    let update: FoundUpdate | null
    try {
      version = await deps.appVersion()
      update = await deps.check()
    } finally {
      deps.setUpdating(false)
    }
    if (!update) {
      if (manual) {
        await deps.message(`${deps.t('settings.update_is_latest')}\nv${version} ${deps.t('settings.update_is_latest_1')}`)
      }
      return
    }
    const decision = decideUpdate(version, update.version, manual)
    if (decision.kind !== 'prompt') return
    const title = `${deps.t('settings.update_title')} v${update.version}`
    const text = `${update.notes}\n\n${deps.t(decision.forced ? 'settings.update_ask_force' : 'settings.update_ask')}`
    const accepted = decision.forced ? await deps.confirm(text, title) : await deps.ask(text, title)
    if (!accepted) {
      if (decision.forced) {
        console.debug('app will exit!')
        await deps.exit(0)
      }
      return
    }
    deps.setUpdating(true)
    try {
      await deps.install()
    } finally {
      deps.setUpdating(false)
    }
    if (await deps.ask(deps.t('settings.update_restart_ask'), deps.t('settings.update_restart_title'))) {
      await deps.restart()
    }
  } catch (error) {
    deps.setUpdating(false)
    console.debug('error', error)
  }
}
