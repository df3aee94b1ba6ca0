// Two hundred pictures through the quick window, one after the other, with automatic
// classification on and the own service and the provider stand-ins on loopback: text
// and formula pictures, as a user who captures all day sends them. Goal: no crash, every
// run ends, and no reference on the script engine's objects is given up off the main
// thread (the app's own count).
import { startQuickApp, startServices } from '../../tests/e2e/quick_helpers.mjs'
import { releases, runPictures, stressPictures, stressSettings } from '../../tests/e2e/quick_stress.mjs'

const COUNT = Number(process.env.PICTURES ?? 200)

const pictures = stressPictures(COUNT)
const services = await startServices()
let app
let failed = false
try {
  app = await startQuickApp()
  await stressSettings(app)
  const started = Date.now()
  const { outcomes, crashedAt, error } = await runPictures(app, pictures, (index, outcome) => {
    if ((index + 1) % 25 === 0) console.log(`  ${index + 1} pictures, last: ${outcome.imgClass} in ${outcome.ms.toFixed(0)} ms`)
  })
  const byClass = {}
  for (const o of outcomes) byClass[o.imgClass] = (byClass[o.imgClass] ?? 0) + 1
  const copied = outcomes.filter((o) => o.copied).length
  const failures = outcomes.filter((o) => o.failure)
  const unfinished = outcomes.filter((o) => o.timedOut).length
  console.log(`  classes: ${JSON.stringify(byClass)}; results copied: ${copied}; failures shown: ${failures.length}; runs that never ended: ${unfinished}`)
  for (const text of new Set(failures.map((o) => o.failure))) console.log(`    failure: ${text}`)
  console.log(`  ${outcomes.length} pictures in ${((Date.now() - started) / 1000).toFixed(0)} s`)
  const released = crashedAt === null ? await releases(app) : null
  if (released)
    console.log(
      `  script engine references: ${released.on_main} released on the main thread, ${released.handed_over} handed over to it, ${released.off_main} released on another thread`,
    )
  const met = crashedAt === null && unfinished === 0 && released?.off_main === 0
  failed = !met
  console.log(
    `quick window stress (${COUNT} pictures, classification on, own service in the loop): ` +
      (crashedAt === null ? 'no crash' : `CRASHED at picture ${crashedAt} ${error ?? ''}`) +
      ` ${met ? 'MET' : 'NOT MET'}`,
  )
} finally {
  await app?.stop()
  await services.stop()
}
process.exitCode = failed ? 1 : 0
