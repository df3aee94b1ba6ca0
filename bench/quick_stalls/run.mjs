// Long tasks on the quick window's main thread, measured in the real app. The goal: every
// task the page's thread runs while a picture is taken, prepared, classified, decoded and
// shown stays under 100 ms, so the window answers input throughout.
//
// The web view has no long-task entries for a performance observer, so the page keeps a
// heartbeat instead: a timer asks to run every 4 ms and notes how late each beat comes.
// A beat held back by a task comes only when the task ends, so the longest gap between two
// beats (less the 4 ms asked for) is the longest time the thread was not free: the longest
// task, or tasks run back to back without a moment for input between them.
//
// The window is shown before each journey (a hidden page's timers run once a second), and
// an idle window's heartbeat is measured too: on a busy machine the page's thread also
// waits for a core, and that shows as gaps of the same kind.
//
// Three journeys, each as a user meets it:
// - the first classified picture after start (the classifier loads while it is prepared);
// - the first code picture after start, with "Bar Code" chosen (the decoder starts then);
// - later pictures of 1200 to 1600 px without a code, as bar code and as QR code, each of
//   which the decoder tries in every way before it gives up.
import { sleep, waitFor } from '../../tests/e2e/harness.mjs'
import {
  answerDialog,
  chooseClass,
  clipboard,
  clipboardChange,
  codePicture,
  emitScreenshot,
  setSetting,
  shown,
  startQuickApp,
  startServices,
  wordsPicture,
} from '../../tests/e2e/quick_helpers.mjs'

const GOAL_MS = 100
const BEAT_MS = 4

/** Starts the page's heartbeat afresh. */
const startBeat = (app) =>
  app.exec(
    'quick',
    `clearTimeout(window.__beatTimer)
     const beat = (window.__beat = { start: performance.now(), last: performance.now(), gaps: [] })
     const tick = () => {
       const now = performance.now()
       const gap = now - beat.last - ${BEAT_MS}
       if (gap > 20) beat.gaps.push({ ms: Math.round(gap), at: Math.round(beat.last - beat.start) })
       beat.last = now
       window.__beatTimer = setTimeout(tick, ${BEAT_MS})
     }
     window.__beatTimer = setTimeout(tick, ${BEAT_MS})`,
  )

/** Stops the heartbeat; the gaps above 20 ms (how long, and when they began), longest first. */
const stopBeat = (app) =>
  app.exec(
    'quick',
    `clearTimeout(window.__beatTimer)
     return window.__beat.gaps.sort((a, b) => b.ms - a.ms)`,
  )

/** A 1920 x 1080 screen of text with a bar code in it, drawn by the page. */
const codeScreen = (app, code) =>
  app.exec(
    'quick',
    `const [code] = arguments
     const image = new Image()
     await new Promise((resolve, reject) => { image.onload = resolve; image.onerror = reject; image.src = code })
     const canvas = document.createElement('canvas')
     canvas.width = 1920; canvas.height = 1080
     const g = canvas.getContext('2d')
     g.fillStyle = '#fff'; g.fillRect(0, 0, 1920, 1080)
     g.fillStyle = '#333'; g.font = '32px sans-serif'
     for (let y = 60; y < 1080; y += 80) g.fillText('Some screen text around the code, line ' + y, 40, y)
     g.drawImage(image, Math.max(0, 1900 - image.naturalWidth), 300)
     return canvas.toDataURL('image/png')`,
    [code],
  )

/**
 * Starts the app and shows its quick window, as the first capture does: the engine holds
 * back the timers of a hidden page to one a second, which the heartbeat would take for tasks.
 */
async function startShown() {
  const app = await startQuickApp()
  await app.invoke('quick', 'plugin:window|show', { label: 'quick' })
  await waitFor(() => app.isVisible('quick'), { what: 'the quick window shown' })
  return app
}

/** Runs one journey with the heartbeat on; prints and returns the longest gap. */
async function journey(app, name, act) {
  await startBeat(app)
  await act()
  // A moment after the run, for the result to be laid out and painted.
  await sleep(300)
  const gaps = await stopBeat(app)
  const longest = gaps[0]?.ms ?? 0
  const listed = gaps.slice(0, 5).map((gap) => `${gap.ms} ms at ${gap.at} ms`)
  console.log(`  ${name}: longest main-thread task ${longest} ms${listed.length ? ` (the longest, from the start: ${listed.join(', ')})` : ''}`)
  return longest
}

const report = (name, value) =>
  console.log(`${name}: longest main-thread task ${value} ms (goal < ${GOAL_MS} ms) ${value < GOAL_MS ? 'MET' : 'NOT MET'}`)

/** A screenshot recognised through to the clipboard. */
async function recognised(app, picture) {
  const before = clipboard()
  await emitScreenshot(app, picture)
  await clipboardChange(before, 'the result on the clipboard')
}

/** A screenshot without a code: the run ends in the decoder's message box, which is closed. */
async function noCodeFound(app, picture) {
  if (picture) await emitScreenshot(app, picture)
  else await sleep(200)
  await waitFor(async () => !(await shown(app)).busy, { what: 'the run ended', timeout: 60000 })
  await answerDialog(app, ['Return'])
}

const services = await startServices()
try {
  // The heartbeat of a window doing nothing: what the machine's load alone makes of it.
  let app = await startShown()
  let idle
  try {
    await sleep(3000)
    idle = await journey(app, 'idle window for 5 s (the machine\'s own noise)', () => sleep(5000))
  } finally {
    await app.stop()
  }

  // The first classified picture, in an app of its own: nothing of the classifier has
  // loaded before the picture comes.
  app = await startShown()
  let classified
  try {
    await setSetting(app, 'should_parse_img_class', true)
    // A user's first capture comes seconds after the app started, not at once.
    await sleep(3000)
    const picture = await wordsPicture(app, ['The first classified screenshot', 'with a second line of words'])
    classified = await journey(app, 'first classified picture (1920x1080 text)', () => recognised(app, picture))
  } finally {
    await app.stop()
  }

  // The first code picture, and later pictures without a code, in a second app.
  app = await startShown()
  let firstCode
  const withoutCode = []
  try {
    await chooseClass(app, 'barcode')
    await sleep(3000)
    const picture = await codeScreen(app, await codePicture('Code128', 'LUMECTA-STALLS-128'))
    firstCode = await journey(app, 'first code picture (1920x1080 screen with a Code 128)', () => recognised(app, picture))
    for (const kind of ['barcode', 'qrcode']) {
      if (kind !== 'barcode') {
        // The class change reruns the picture shown, which holds no code either.
        await chooseClass(app, kind)
        await noCodeFound(app, null)
      }
      for (const [width, height] of [
        [1200, 800],
        [1400, 900],
        [1600, 1000],
        [1600, 1200],
      ]) {
        const words = await wordsPicture(app, [`No code in this ${width} x ${height} picture`, 'only two lines of words'], { width, height })
        withoutCode.push(await journey(app, `${kind}, ${width}x${height} without a code`, () => noCodeFound(app, words)))
      }
    }
  } finally {
    await app.stop()
  }

  console.log(`quick window, idle for 5 s: longest gap ${idle} ms (the machine's noise, not a goal)`)
  report('quick window, first classified picture', classified)
  report('quick window, first code picture', firstCode)
  report('quick window, 1200-1600 px pictures without a code (worst of 8)', Math.max(...withoutCode))
} finally {
  await services.stop()
}
