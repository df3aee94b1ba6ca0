// Message boxes of the real app as a user meets them: their texts through the
// accessibility bus, and keys pressed on them through the X server.
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { sleep, waitFor } from './harness.mjs'

const run = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 10000 })
  } catch {
    return ''
  }
}

/** [{title, texts}] of the dialogs the process `pid` shows now. */
export function dialogsOf(pid) {
  const out = run('/usr/bin/python3', [join(import.meta.dirname, 'dialog_text.py'), String(pid)])
  try {
    return JSON.parse(out)
  } catch {
    return []
  }
}

/** Waits for a dialog whose title and texts satisfy `match`; resolves with it. */
export function waitForDialog(pid, match, what = 'a dialog', timeout = 20000) {
  return waitFor(() => dialogsOf(pid).find(match), { what, timeout, interval: 300 })
}

/** The X ids of the mapped windows of `pid` titled exactly `title`. */
export function windowsTitled(pid, title) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  return run('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', `^${escaped}$`]).split('\n').filter(Boolean)
}

/** Waits for a mapped window of `pid` titled exactly `title` (a box whose owner is hidden stands alone). */
export function waitForTitled(pid, title, timeout = 30000) {
  return waitFor(() => windowsTitled(pid, title).length > 0, { what: `a window titled ${title}`, timeout, interval: 300 })
}

/** Presses `key` on the mapped window of `pid` titled exactly `title`. */
export async function pressOn(pid, title, key) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  const id = await waitFor(
    () => run('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', `^${escaped}$`]).split('\n').filter(Boolean)[0],
    { what: `a window titled ${title}` },
  )
  run('xdotool', ['windowactivate', '--sync', id])
  await sleep(200)
  run('xdotool', ['key', '--clearmodifiers', key])
}

/** Whether the X window `id` is still mapped and viewable. */
export const windowShown = (id) => /IsViewable/.test(run('xwininfo', ['-id', String(id)]))

/**
 * Confirms a path typed into the GTK file chooser `id`. The chooser looks at a typed
 * path before it takes Return and drops a Return that comes too soon (longer on a busy
 * machine), so Return comes after a pause, and again while the dialog stays open, as a
 * person would press it. Resolves with whether the dialog closed.
 */
export async function confirmTypedPath(id) {
  for (let attempt = 0; attempt < 4 && windowShown(id); attempt++) {
    await sleep(500)
    run('xdotool', ['key', '--clearmodifiers', 'Return'])
    await waitFor(() => !windowShown(id), { timeout: 3000, what: 'the dialog to close' }).catch(() => {})
  }
  return !windowShown(id)
}

/**
 * Types `path` into the GTK file chooser `id` in place of its name, and confirms it.
 * A path the chooser did not take (a key lost while the dialog was still settling)
 * is typed once more. Resolves with whether the dialog closed.
 */
export async function enterPath(id, path) {
  for (let attempt = 0; attempt < 2 && windowShown(id); attempt++) {
    run('xdotool', ['windowactivate', '--sync', String(id)])
    await sleep(300)
    run('xdotool', ['key', '--clearmodifiers', 'ctrl+a'])
    run('xdotool', ['type', '--delay', '15', path])
    if (await confirmTypedPath(id)) return true
  }
  return !windowShown(id)
}
