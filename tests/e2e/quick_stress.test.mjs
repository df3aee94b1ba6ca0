// A dozen pictures through the quick window with automatic classification on and
// the own service in the loop: every run ends, the app keeps running, and no reference
// on the script engine's objects is given up off the main thread. The long run of the
// same (two hundred pictures) is bench/quick_stress.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startQuickApp, startServices } from './quick_helpers.mjs'
import { releases, runPictures, stressPictures, stressSettings } from './quick_stress.mjs'

const COUNT = Number(process.env.QUICK_STRESS_PICTURES ?? 12)

describe('many pictures through the quick window', () => {
  let services
  let app
  let pictures
  before(async () => {
    pictures = stressPictures(COUNT)
    services = await startServices()
    app = await startQuickApp()
    await stressSettings(app)
  })
  after(async () => {
    await app?.stop()
    await services?.stop()
  })

  test('text and formula pictures, classified automatically, each end their run without a crash', async () => {
    const { outcomes, crashedAt, error } = await runPictures(app, pictures)
    assert.equal(crashedAt, null, `the app ended at picture ${crashedAt}: ${error ?? ''}`)
    assert.equal(outcomes.length, COUNT)
    assert.deepEqual(outcomes.filter((o) => o.timedOut).map((o) => o.name), [], 'runs that never ended')
    // The pictures take both service routes, and most give a result.
    const classes = new Set(outcomes.map((o) => o.imgClass))
    assert.ok(classes.has('text') && classes.has('latex'), [...classes].join(', '))
    assert.ok(outcomes.filter((o) => o.copied).length >= COUNT / 2, JSON.stringify(outcomes.map((o) => [o.imgClass, !!o.copied, o.failure])))
    const released = await releases(app)
    assert.equal(released.off_main, 0, JSON.stringify(released))
  })
})
