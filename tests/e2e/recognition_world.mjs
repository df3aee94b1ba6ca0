// What the recognition end-to-end files share: the real app, the real lumecta-service
// and lumecta-providers on loopback, and pictures drawn in the web view at test time
// that go through the recognition module exactly as a screen calls it.
import { App } from './harness.mjs'
import { Service } from './service.mjs'
import { Providers } from './providers.mjs'

export const BUSY_TEXTS = [
  'The server is busy, please try again later',
  '服务器压力过大，请稍后再试',
  '服務器壓力過大，請稍後再試',
  'サーバーが混雑しているため、後で再試行してください',
]

export const world = { app: undefined, providers: undefined, service: undefined }

/** Starts the provider stand-ins and the app; the service starts with `serviceWith`. */
export async function startWorld() {
  world.providers = await Providers.start()
  world.app = await App.start({ args: ['--hidden'] })
}

export async function stopWorld() {
  await world.app?.stop()
  await world.service?.stop()
  await world.providers?.stop()
}

/** Restarts the service with these engines and limits; recognition needs no login here. */
export async function serviceWith({ text = 'baidu', perMinute = 120 } = {}) {
  await world.service?.stop()
  world.service = await Service.start({
    config: {
      allow_anonymous_recognition: true,
      recognitions_per_minute: perMinute,
      engines: { text: { [text]: 1 }, table: 'tencent', latex: 'xunfei' },
      providers: world.providers.serviceProviders(),
    },
  })
}

/**
 * Draws `lines` black on white in the main window's page and runs `call` of the
 * recognition module on the picture's data URL. Resolves with {ok} or {err} (the
 * failure's name, message and data, or its text form).
 */
export async function recognise(call, lines, options = {}) {
  await world.app.inWindow('main')
  return world.app.wd('POST', '/execute/async', {
    script: `const [call, lines, options, done] = arguments;
      (async () => {
        const canvas = document.createElement('canvas');
        canvas.width = options.width ?? 1000;
        canvas.height = 60 + lines.length * 90;
        const context = canvas.getContext('2d');
        context.fillStyle = '#fff';
        context.fillRect(0, 0, canvas.width, canvas.height);
        context.fillStyle = '#000';
        context.font = '48px "DejaVu Sans", sans-serif';
        lines.forEach((line, i) => context.fillText(line, 40, 90 + i * 90));
        const recognition = await window.__lumectaModules.recognition();
        return recognition[call](canvas.toDataURL('image/png'), options.call ?? {});
      })().then(
        (value) => done({ ok: value }),
        (error) => done({ err: error && typeof error === 'object'
          ? { name: error.name, message: error.message, data: error.data }
          : { text: String(error) } }),
      );`,
    args: [call, lines, options],
  })
}

/** Letters and digits only, upper case: what recognition of clean type reliably gives back. */
export const squeeze = (text) => text.toUpperCase().replace(/[^A-Z0-9]/g, '')

