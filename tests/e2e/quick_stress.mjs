// Many pictures through the quick window, one after the other, with automatic
// classification on and the own service and the provider stand-ins in the loop, as a
// user who captures all day does. Shared by the end-to-end test (a dozen pictures)
// and the stress run under bench/ (two hundred).
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { setSetting } from './quick_helpers.mjs'

/** `count` PNG data URLs of text and formula pictures, made at run time. */
export function stressPictures(count) {
  const folder = mkdtempSync(join(tmpdir(), 'lumecta-stress-'))
  try {
    execFileSync('/usr/bin/python3', ['-W', 'ignore', join(import.meta.dirname, 'stress_pictures.py'), folder, String(count)])
    return readdirSync(folder)
      .sort()
      .map((name) => ({ name, dataUrl: `data:image/png;base64,${readFileSync(join(folder, name)).toString('base64')}` }))
  } finally {
    rmSync(folder, { recursive: true, force: true })
  }
}

/** Quick window settings of the run: classification on, results copied, the window pops up. */
export async function stressSettings(app) {
  await setSetting(app, 'should_parse_img_class', true)
  await setSetting(app, 'should_copy_result', true)
  await setSetting(app, 'should_pop_window', true)
}

/**
 * Hands one picture to the quick window as the capture does and waits in the page until
 * its run has ended. Resolves with the class chosen, the copied text (or null) and the
 * failure text the window showed (or null). A failure's message box is answered in the
 * page as if closed at once, so that a long run does not pile up boxes on the display.
 */
export async function runPicture(app, dataUrl, timeoutMs = 60000) {
  await app.inWindow('quick')
  return app.wd('POST', '/execute/async', {
    script: `const [picture, timeoutMs, done] = arguments
      const ipc = (window.__patchedIpc ??= window.webkit.messageHandlers.ipc)
      if (!ipc.__stressed) {
        const post = ipc.postMessage.bind(ipc)
        ipc.postMessage = (message) => {
          const seen = window.__stressRun
          if (seen && message.cmd === 'plugin:clipboard|write_text') seen.copied = message.args.text
          if (seen && message.cmd === 'plugin:dialog|message') {
            seen.failure = message.args.message
            return Promise.resolve({ ok: null })
          }
          return post(message)
        }
        ipc.__stressed = true
      }
      const run = (window.__stressRun = { copied: null, failure: null })
      const busy = () => !!document.querySelector('.result .busy')
      const started = performance.now()
      window.__lumectaEmit('lumecta://screenshot', { data_url: picture })
      let seenBusy = false
      const timer = setInterval(() => {
        seenBusy ||= busy()
        const waited = performance.now() - started
        // A run shows its busy state until it ends; one too quick to be seen has ended
        // when its copy or failure has been sent.
        const ended = seenBusy ? !busy() : run.copied !== null || run.failure !== null || waited > 3000
        if (ended || waited > timeoutMs) {
          clearInterval(timer)
          done({ ...run, imgClass: document.querySelector('.result')?.dataset.class ?? null, ms: waited, timedOut: !ended })
        }
      }, 20)`,
    args: [dataUrl, timeoutMs],
  })
}

/** The releases of the script engine's references so far (see the automation plug-in). */
export const releases = async (app) => (await app.invoke('main', 'plugin:automation|main_thread_releases')).ok

/**
 * Runs every picture; `each` gets the index and the outcome. Stops at the first sign of
 * a crash and resolves with what was seen.
 */
export async function runPictures(app, pictures, each = () => {}) {
  const outcomes = []
  for (const [index, picture] of pictures.entries()) {
    if (!app.alive() || app.ended()) return { outcomes, crashedAt: index }
    let outcome
    try {
      outcome = await runPicture(app, picture.dataUrl)
    } catch (error) {
      return { outcomes, crashedAt: index, error: String(error) }
    }
    outcomes.push({ name: picture.name, ...outcome })
    each(index, outcomes.at(-1))
  }
  return { outcomes, crashedAt: app.alive() && !app.ended() ? null : pictures.length }
}
