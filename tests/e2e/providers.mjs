// The real lumecta-providers on loopback for one test file: credentials made here and
// shared with the service's configuration, a free port, and the control endpoint that
// plans provider failures.
import { spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { mkdtempSync, writeFileSync, readFileSync, openSync, closeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { BUILD, freePort, stopChild, waitFor } from './harness.mjs'
import { DEPLOYMENT } from './service.mjs'

const BINARY = join(BUILD, 'bin/lumecta-providers')

export class Providers {
  static async start() {
    const providers = new Providers(mkdtempSync(join(tmpdir(), 'lumecta-providers-e2e-')))
    await providers.#launch()
    return providers
  }

  constructor(dir) {
    this.dir = dir
    this.logFile = join(dir, 'lumecta-providers.log')
    const secret = () => randomBytes(18).toString('base64url')
    this.credentials = {
      youdao: { app_key: randomBytes(8).toString('hex'), app_secret: secret() },
      xunfei_text: { app_id: DEPLOYMENT.xunfei_app_id, api_key: randomBytes(16).toString('hex'), api_secret: secret() },
      baidu: { access_token: `24.${randomBytes(16).toString('hex')}.2592000.${randomBytes(8).toString('hex')}` },
      tencent: { secret_id: DEPLOYMENT.tencent_secret_id, secret_key: secret() },
      xunfei_formula: { app_id: DEPLOYMENT.xunfei_app_id, api_key: randomBytes(16).toString('hex'), api_secret: secret() },
    }
  }

  async #launch() {
    this.port = await freePort()
    this.base = `http://127.0.0.1:${this.port}`
    const config = join(this.dir, 'providers.json')
    writeFileSync(
      config,
      JSON.stringify({ listen: { address: '127.0.0.1', port: this.port }, languages: 'eng', recognizer_instances: 1, ...this.credentials }),
      { mode: 0o600 },
    )
    const log = openSync(this.logFile, 'a')
    this.child = spawn(BINARY, ['--config', config], { stdio: ['ignore', log, log] })
    closeSync(log)
    this.exited = new Promise((resolve) => this.child.on('exit', resolve))
    await waitFor(() => fetch(`${this.base}/health`).then((r) => r.ok), { what: 'lumecta-providers listening' })
  }

  /** The `providers` member of the service's configuration, pointing at this stand-in. */
  serviceProviders() {
    const c = this.credentials
    return {
      youdao: { url: `${this.base}/ocrapi`, ...c.youdao },
      xunfei_text: { url: `${this.base}/v1/private/sf8e6aca1`, ...c.xunfei_text },
      baidu: { url: `${this.base}/rest/2.0/ocr/v1/general`, ...c.baidu },
      tencent: { url: `${this.base}/`, ...c.tencent },
      xunfei_formula: { url: `${this.base}/v2/itr`, ...c.xunfei_formula },
    }
  }

  /** Plans a failure of one endpoint (see the stand-in's control endpoint). */
  async fail(plan) {
    const reply = await fetch(`${this.base}/control/fail`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(plan),
    })
    if (!reply.ok) throw new Error(`planning a failure was refused: ${await reply.text()}`)
  }

  async reset() {
    await fetch(`${this.base}/control/reset`, { method: 'POST' })
  }

  log() {
    return readFileSync(this.logFile, 'utf8')
  }

  stop() {
    return stopChild(this.child, this.exited)
  }
}
