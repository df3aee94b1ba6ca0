// The real lumecta-service on loopback for one test file: a fresh run folder, accounts
// added through the service's own command line, and requests signed the way the app
// signs them. The port comes from config/deployment.json, so only one service runs at
// a time; the runner runs test files one after the other.
import { spawn, execFileSync } from 'node:child_process'
import { createHash, randomBytes } from 'node:crypto'
import { mkdtempSync, writeFileSync, readFileSync, openSync, closeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import net from 'node:net'
import { BUILD, stopChild, waitFor } from './harness.mjs'

const ROOT = join(import.meta.dirname, '../..')
export const DEPLOYMENT = JSON.parse(readFileSync(join(ROOT, 'config/deployment.json'), 'utf8'))
const SERVICE_BINARY = join(BUILD, 'bin/lumecta-service')

/** The device id the app sends: the machine id, as its device description reads it. */
export function machineDeviceId() {
  for (const path of ['/etc/machine-id', '/var/lib/dbus/machine-id']) {
    try {
      const id = readFileSync(path, 'utf8').trim().toLowerCase()
      if (id) return id
    } catch {
      // Try the next place.
    }
  }
  throw new Error('no machine id on this system')
}

/** A signed body as the app's make_signature builds it: every member a string. */
export function signBody(fields, secret = DEPLOYMENT.signing_secret) {
  const now = Date.now()
  const nonce = Buffer.alloc(24)
  nonce.writeUInt32LE((now % 1000) * 1e6, 0)
  nonce.writeBigUInt64LE(BigInt(Math.floor(now / 1000)), 4)
  randomBytes(12).copy(nonce, 12)
  const members = { timestamp: String(Math.floor(now / 1000)), nonce: nonce.toString('base64') }
  for (const [key, value] of Object.entries(fields)) {
    if (typeof value === 'string' || typeof value === 'number') members[key] = String(value)
  }
  const entries = Object.entries({ ...members, secret }).sort(([a], [b]) => Buffer.compare(Buffer.from(a), Buffer.from(b)))
  const canonical = entries.map(([key, value]) => `${key}=${value}`).join('&')
  return { ...members, sign: createHash('sha256').update(canonical, 'utf8').digest('hex') }
}

function portAnswers(host, port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port }, () => {
      socket.destroy()
      resolve(true)
    })
    socket.on('error', () => resolve(false))
  })
}

export class Service {
  /**
   * Starts the service in a fresh run folder under the system's temporary folder.
   * `config` adds to or replaces members of its configuration (engines, providers, limits).
   */
  static async start({ config = {} } = {}) {
    const service = new Service(mkdtempSync(join(tmpdir(), 'lumecta-service-e2e-')), config)
    await service.#launch()
    return service
  }

  constructor(dir, config = {}) {
    this.dir = dir
    // Requests this helper sent itself, by path, so that counts can leave them out.
    this.sent = new Map()
    this.api = new URL(DEPLOYMENT.api_base)
    this.host = this.api.hostname
    this.port = Number(this.api.port || 80)
    this.configFile = join(dir, 'service.json')
    this.logFile = join(dir, 'lumecta-service.log')
    writeFileSync(
      this.configFile,
      JSON.stringify({
        listen: { address: this.host, port: this.port },
        database: join(dir, 'service.db'),
        signing_secret: DEPLOYMENT.signing_secret,
        public_base: DEPLOYMENT.api_secondary_host.replace(/\/+$/, ''),
        // Cheap hashing keeps account set-up fast; the tests are not about hashing.
        password_hash: { ops_limit: 1, mem_limit_bytes: 8 * 1024 * 1024 },
        ...config,
      }),
      { mode: 0o600 },
    )
  }

  async #launch() {
    // Another run on this machine may hold the fixed port for a while; wait for it
    // rather than fail, and say so only when it stays taken.
    try {
      await waitFor(async () => !(await portAnswers(this.host, this.port)), { timeout: 300000, interval: 500, what: 'a free port' })
    } catch {
      throw new Error(`${this.host}:${this.port} is already in use; is another lumecta-service running?`)
    }
    const log = openSync(this.logFile, 'a')
    this.child = spawn(SERVICE_BINARY, ['--config', this.configFile, 'serve'], { stdio: ['ignore', log, log] })
    closeSync(log)
    this.exited = new Promise((resolve) => this.child.on('exit', resolve))
    await waitFor(() => portAnswers(this.host, this.port), { what: 'lumecta-service listening' })
  }

  /** Adds an account through the service's command line (password on standard input). */
  addUser(name, password) {
    execFileSync(SERVICE_BINARY, ['--config', this.configFile, 'user', 'add', name], {
      input: `${password}\n`,
      stdio: ['pipe', 'ignore', 'pipe'],
    })
  }

  /** Posts a signed body to `path` of the API, as the device `deviceId`; resolves with the envelope. */
  async call(path, fields = {}, { deviceId = machineDeviceId() } = {}) {
    const body = signBody({ token: '', ...fields, device_id: deviceId })
    this.sent.set(path, (this.sent.get(path) ?? 0) + 1)
    const reply = await fetch(new URL(path, DEPLOYMENT.api_base), {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    })
    return reply.json()
  }

  /** Logs in through the API; resolves with {token, user} or throws with the service's word. */
  async login(username, password, options) {
    const envelope = await this.call('user/login', { username, password, type: 'mobile' }, options)
    if (envelope.code !== 1) throw new Error(`login refused: ${JSON.stringify(envelope)}`)
    return envelope.data
  }

  log() {
    return readFileSync(this.logFile, 'utf8')
  }

  /** The request lines the service logged for one API path, such as "user/check". */
  requests(path) {
    return this.log()
      .split('\n')
      .filter((line) => line.includes(` POST /api/${path} -> `))
  }

  /** How many requests for `path` came from elsewhere than this helper (that is, from the app). */
  appRequestCount(path) {
    return this.requests(path).length - (this.sent.get(path) ?? 0)
  }

  stop() {
    return stopChild(this.child, this.exited)
  }
}
