// Helpers of the local recognition server's and the command line's end-to-end tests:
// pictures drawn for them, requests over HTTP and raw sockets, and runs of
// `lumecta --ocr`.
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { BINARY } from './harness.mjs'

const RENDER = resolve(import.meta.dirname, '../providers/render_text.py')

/** Draws lines of text black on white into a PNG; answers its path. */
export function picture(folder, name, lines) {
  const path = join(folder, name)
  execFileSync('/usr/bin/python3', [RENDER, path, ...lines])
  return path
}

export const pictures = mkdtempSync(join(tmpdir(), 'lumecta-local-server-'))
export const HELLO = picture(pictures, 'hello.png', ['Local recognition works offline'])
export const helloBase64 = () => execFileSync('base64', ['-w0', HELLO], { encoding: 'utf8' })

/**
 * Writes two GIF files: `frames` blank 1500 x 1500 frames of a few kilobytes each (over
 * 900 million pixels when every frame is decoded), and one whose first frame claims
 * 30000 x 30000 pixels. Answers their paths.
 */
export function gifBombs(folder, frames) {
  const many = join(folder, 'many-frames.gif')
  const huge = join(folder, 'huge-frame.gif')
  execFileSync('/usr/bin/python3', [
    '-c',
    `import io, struct, sys
from PIL import Image
out = io.BytesIO()
Image.new('L', (1500, 1500), 255).convert('P').save(out, 'GIF')
gif = out.getvalue()
at = 13 + ((3 << ((gif[10] & 7) + 1)) if gif[10] & 0x80 else 0)
while gif[at] == 0x21:
    at += 2
    while gif[at]:
        at += 1 + gif[at]
    at += 1
frame = gif[at:-1]
open(sys.argv[1], 'wb').write(gif[:at] + frame * int(sys.argv[3]) + b';')
open(sys.argv[2], 'wb').write(gif[:at] + frame[:5] + struct.pack('<HH', 30000, 30000) + frame[9:] + b';')`,
    many,
    huge,
    String(frames),
  ])
  return { many, huge }
}

/** The status of GET /api/health on the port, or 0 when nothing answers. */
export async function health(port) {
  try {
    return (await fetch(`http://127.0.0.1:${port}/api/health`, { signal: AbortSignal.timeout(5000) })).status
  } catch {
    return 0
  }
}

export async function recognise(port, body, headers = {}) {
  const response = await fetch(`http://127.0.0.1:${port}/api/ocr`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  })
  return { status: response.status, body: await response.json() }
}

/** Sends raw bytes on a new connection; answers everything received until the server closes. */
export function rawExchange(port, text, { keepSending = false } = {}) {
  return new Promise((resolveReply) => {
    const socket = net.connect(port, '127.0.0.1')
    let reply = ''
    socket.on('data', (data) => (reply += data))
    socket.on('error', () => {})
    socket.on('close', () => resolveReply(reply))
    socket.write(text)
    if (!keepSending) return
    // A client that sends one byte a second, never finishing its body.
    const timer = setInterval(() => socket.writable && socket.write('A'), 1000)
    socket.on('close', () => clearInterval(timer))
  })
}

/** Runs `lumecta --ocr` with the arguments in a home of its own; answers its exit code and output. */
export function runOcr(args, env) {
  return new Promise((done) => {
    const child = spawn(BINARY, ['--ocr', ...args], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
    let stdout = ''
    let stderr = ''
    child.stdout.on('data', (d) => (stdout += d))
    child.stderr.on('data', (d) => (stderr += d))
    child.on('close', (code) => done({ code, stdout, stderr }))
  })
}

