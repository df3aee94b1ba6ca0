// Drives the real lumecta binary through WebKit's WebDriver. Each App gets a
// fresh home folder, so no test touches the real user's files or another test's.
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, writeFileSync, readFileSync, chmodSync, mkdirSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import net from 'node:net'

export const BUILD = resolve(process.env.LUMECTA_BUILD ?? join(import.meta.dirname, '../../build'))
export const BINARY = join(BUILD, 'bin/lumecta')

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export async function waitFor(check, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout
  let last
  while (Date.now() < end) {
    try {
      last = await check()
      if (last) return last
    } catch (error) {
      last = error
    }
    await sleep(interval)
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`)
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolvePort(port))
    })
    server.on('error', reject)
  })
}

/** Ends a helper process started by a test: SIGTERM, then SIGKILL after 5 s. */
export async function stopChild(child, exited) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return
  child.kill('SIGTERM')
  const stopped = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(r, 5000, false))])
  if (!stopped) child.kill('SIGKILL')
  await exited
}

/** A home folder with the XDG variables pointing inside it. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'lumecta-e2e-'))
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
  }
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true })
  return { home, env, configDir: join(env.XDG_CONFIG_HOME, 'com.orvex.lumectawin') }
}

/** The test process's environment with `layers` over it; a variable set to null is left out. */
export function mergedEnv(...layers) {
  const env = Object.assign({}, process.env, ...layers)
  for (const [name, value] of Object.entries(env)) if (value === null) delete env[name]
  return env
}

/** Runs lumecta directly (no driver); resolves with its exit code. */
export function runDirect(args, env, timeoutMs = 15000) {
  return new Promise((resolveRun) => {
    const child = spawn(BINARY, args, { env: mergedEnv(env), stdio: ['ignore', 'pipe', 'pipe'] })
    let stderr = ''
    child.stderr.on('data', (d) => (stderr += d))
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs)
    // 'close' comes once the output has been read to its end; 'exit' may come before.
    child.on('close', (code, signal) => {
      clearTimeout(timer)
      resolveRun({ code, signal, stderr })
    })
  })
}

/**
 * The apps and drivers this test file started. A file the runner stops (its time-out)
 * never reaches its own clean-up, and an app left on the shared display would disturb
 * every later file: they are killed when this process ends or is told to.
 */
const started = new Set()
function killStarted() {
  for (const pid of started) {
    try {
      process.kill(pid, 'SIGKILL')
    } catch {
      // Already ended.
    }
  }
  started.clear()
}
process.on('exit', killStarted)
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.once(signal, () => {
    killStarted()
    process.exit(128 + (signal === 'SIGTERM' ? 15 : 2))
  })
}

export class App {
  /** `binary` runs another copy of the app (an app folder made by a test) instead of the build's. */
  static async start({ args = [], home = makeHome(), env = {}, binary = BINARY } = {}) {
    const app = new App(home)
    await app.#launch(args, env, binary)
    return app
  }

  constructor(home) {
    this.home = home
    this.handles = new Map()
  }

  async #launch(args, extraEnv, binary) {
    const { home } = this
    this.pidFile = join(home.home, 'lumecta.pid')
    // WebKitWebDriver starts the binary itself; a wrapper records the app's pid.
    const wrapper = join(home.home, 'lumecta-wrapper.sh')
    writeFileSync(wrapper, `#!/bin/sh\necho $$ > '${this.pidFile}'\nexec '${binary}' "$@"\n`)
    chmodSync(wrapper, 0o755)
    this.port = await freePort()
    this.driver = spawn('WebKitWebDriver', [`--port=${this.port}`, '--host=127.0.0.1'], {
      env: mergedEnv(home.env, extraEnv),
      stdio: ['ignore', 'ignore', 'pipe'],
    })
    this.driverLog = ''
    this.driver.stderr.on('data', (d) => (this.driverLog += d))
    await waitFor(() => this.#get('/status').then((r) => r.value?.ready), { what: 'WebKitWebDriver' })
    const created = await this.#request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation', ...args] },
        },
      },
    })
    if (!created.value?.sessionId) throw new Error(`no session: ${JSON.stringify(created)}\n${this.driverLog}`)
    this.session = created.value.sessionId
    this.pid = Number(readFileSync(this.pidFile, 'utf8').trim())
    started.add(this.pid)
    started.add(this.driver.pid)
  }

  async #request(method, path, body) {
    const response = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    return response.json()
  }

  #get(path) {
    return this.#request('GET', path)
  }

  async wd(method, path, body) {
    const reply = await this.#request(method, `/session/${this.session}${path}`, body)
    if (reply.value && reply.value.error) throw new Error(`${method} ${path}: ${reply.value.error}: ${reply.value.message}`)
    return reply.value
  }

  /** Finds the WebDriver handle of the window with `label` (its page names it). */
  async handleOf(label) {
    const cached = this.handles.get(label)
    const handles = await this.wd('GET', '/window/handles')
    if (cached && handles.includes(cached)) return cached
    for (const handle of handles) {
      await this.wd('POST', '/window', { handle })
      const found = await this.wd('POST', '/execute/sync', {
        script: `const m = document.querySelector('meta[name="lumecta-window"]'); return m ? JSON.parse(m.content).label : null`,
        args: [],
      })
      if (found) this.handles.set(found, handle)
      if (found === label) return handle
    }
    throw new Error(`no window labelled ${label} among ${handles.length} handles`)
  }

  async inWindow(label) {
    const handle = await this.handleOf(label)
    await this.wd('POST', '/window', { handle })
  }

  /** Runs `script` (a function body) in the window's page and returns its value. */
  async exec(label, script, args = []) {
    await this.inWindow(label)
    return this.wd('POST', '/execute/sync', { script, args })
  }

  /** Posts one raw bridge message from the window and returns the raw reply. */
  async post(label, message) {
    await this.inWindow(label)
    return this.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        window.webkit.messageHandlers.ipc.postMessage(arguments[0]).then(done, (e) => done({ rejected: String(e) }))`,
      args: [message],
    })
  }

  /** Calls a command as the window's views do; resolves with {ok} or {err}. */
  invoke(label, cmd, args = {}) {
    return this.post(label, { cmd, args, label })
  }

  /** Sends several requests at once from one window; resolves with all replies in order. */
  async invokeMany(label, calls) {
    await this.inWindow(label)
    return this.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        const ipc = window.webkit.messageHandlers.ipc;
        Promise.all(arguments[0].map(([cmd, args]) => ipc.postMessage({ cmd, args, label: arguments[1] })))
          .then(done, (e) => done({ rejected: String(e) }))`,
      args: [calls, label],
    })
  }

  async isVisible(label) {
    const reply = await this.invoke('main', 'plugin:window|is_visible', { label })
    return reply.ok
  }

  /** Window ids of the app's windows that are mapped on the display. */
  visibleX11Windows() {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(this.pid), '--name', '.'], {
        encoding: 'utf8',
      })
        .split('\n')
        .filter(Boolean)
    } catch {
      return []
    }
  }

  x11WindowsNamed(name) {
    try {
      return execFileSync('xdotool', ['search', '--pid', String(this.pid), '--name', `^${name}$`], { encoding: 'utf8' })
        .split('\n')
        .filter(Boolean)
    } catch {
      return []
    }
  }

  /** Whether the app's process has ended (an exited process not reaped yet is a zombie). */
  ended() {
    try {
      return readFileSync(`/proc/${this.pid}/stat`, 'utf8').split(') ')[1].startsWith('Z')
    } catch {
      return true
    }
  }

  /**
   * Asks the app to quit through its own exit command and waits until the process has
   * ended. The reply is not waited for first: the driver may hand it over only once the
   * app has ended, and may lose the page before that.
   */
  async quit() {
    const exiting = this.invoke('main', 'plugin:app|exit', { code: 0 }).catch(() => null)
    await waitFor(() => this.ended(), { timeout: 20000, what: 'the app to exit' })
    await exiting
  }

  alive() {
    try {
      process.kill(this.pid, 0)
      return true
    } catch {
      return false
    }
  }

  async stop() {
    try {
      if (this.session) await this.#request('DELETE', `/session/${this.session}`)
    } catch {
      // The driver may already be gone; the kills below still clean up.
    }
    try {
      if (this.pid && this.alive()) process.kill(this.pid, 'SIGKILL')
    } catch {
      // Already ended.
    }
    this.driver?.kill('SIGKILL')
    started.delete(this.pid)
    started.delete(this.driver?.pid)
  }
}

/**
 * From now on the window's page keeps every native event it receives in
 * `window.__seenEvents`, as { event, payload }. Waits for the page's own event
 * bridge first: a recorder put in place before it would be replaced when the
 * page's scripts load, and would then see nothing.
 */
const RECORD_EVENTS = `
  if (typeof window.__lumectaEmit !== 'function') return false
  if (!window.__seenEvents) {
    window.__seenEvents = []
    const deliver = window.__lumectaEmit
    window.__lumectaEmit = (event, payload) => {
      window.__seenEvents.push({ event, payload })
      return deliver(event, payload)
    }
  }
  return true`

export const recordEvents = (app, label) =>
  waitFor(() => app.exec(label, RECORD_EVENTS), { what: `the event bridge of the ${label} page` })

/**
 * A TCP peer that accepts connections and reads, but never answers. `sockets` holds
 * every connection and `firstLines` the first line each one sent.
 */
export async function silentPeer(port = 0, host = '127.0.0.1') {
  const sockets = []
  const firstLines = []
  const server = net.createServer((socket) => {
    sockets.push(socket)
    socket.once('data', (data) => firstLines.push(String(data).split('\r\n')[0]))
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, host, resolve)
  })
  return {
    sockets,
    firstLines,
    port: server.address().port,
    close() {
      for (const socket of sockets) socket.destroy()
      server.close()
    },
  }
}

/** A home whose settings file holds `values` before the app starts. */
export function homeWithSettings(values) {
  const home = makeHome()
  mkdirSync(home.configDir, { recursive: true })
  writeFileSync(join(home.configDir, 'settings.json'), JSON.stringify(values))
  return home
}

/** The settings file of `home` as it is on disk now. */
export const storedSettings = (home) => JSON.parse(readFileSync(join(home.configDir, 'settings.json'), 'utf8'))

export function configFile(home, name) {
  const path = join(home.configDir, name)
  return existsSync(path) ? readFileSync(path, 'utf8') : null
}

/** Saves a PNG of the window's page once the page has drawn what the last action changed. */
export async function screenshotOf(app, label, file) {
  await app.inWindow(label)
  // Two frames and a pause, so the shot shows what the last action drew.
  await app.wd('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)))`,
    args: [],
  })
  await sleep(1000)
  writeFileSync(file, Buffer.from(await app.wd('GET', '/screenshot'), 'base64'))
}

/** Waits until the hidden settings window's view has read the stored values; shows it first when asked. */
export async function settingsViewReady(app, { show = false } = {}) {
  if (show) await app.invoke('settings', 'show_window', { label: 'settings' })
  await waitFor(() => app.exec('settings', `return !!document.querySelector('.settings-view[data-ready]')`), {
    what: 'the settings view with the stored values',
    timeout: 40000,
  })
}
