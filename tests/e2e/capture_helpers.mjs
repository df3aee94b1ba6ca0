// What the capture tests share: displays of their own, the capture program run
// and dragged like a user does, and the quick window's picture events.
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, writeFileSync, readFileSync, copyFileSync, chmodSync, rmSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { BUILD, BINARY, sleep, waitFor } from './harness.mjs'

export const SCREENCAPTURE = join(BUILD, 'bin/screencapture')
export const ROOT_PATTERN = join(BUILD, 'bin/lumecta-root-pattern')
export const PYTHON = '/usr/bin/python3'
export const CHECK_PATTERN = join(import.meta.dirname, 'check_pattern.py')
export const DIALOG_TEXT = join(import.meta.dirname, 'dialog_text.py')
export const work = mkdtempSync(join(tmpdir(), 'lumecta-capture-'))

/** An Xvfb of its own, so monitor layouts and root pictures touch no other test. */
export async function startXvfb(size) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  const number = await new Promise((resolve, reject) => {
    let text = ''
    server.stdio[3].on('data', (d) => {
      text += d
      if (text.includes('\n')) resolve(text.trim())
    })
    server.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)))
  })
  return { display: `:${number}`, stop: () => server.kill('SIGKILL') }
}

export function x(display, command, args) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' })
}

/** The overlay windows of screencapture that are mapped now. */
export function overlayWindows(display) {
  try {
    return x(display, 'xdotool', ['search', '--onlyvisible', '--classname', '^screencapture$']).split('\n').filter(Boolean)
  } catch {
    return []
  }
}

/** Starts screencapture on `display`; resolves once its overlay is on screen. */
export async function startCapture(display, mode) {
  const child = spawn(SCREENCAPTURE, ['-mode', mode], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  const run = { child, stdout: '', stderr: '' }
  child.stdout.on('data', (d) => (run.stdout += d))
  child.stderr.on('data', (d) => (run.stderr += d))
  // 'close', not 'exit': only then has all the output been read.
  run.ended = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })))
  await waitFor(() => overlayWindows(display).length > 0, { what: 'the capture overlay' })
  // The overlay takes the pointer right after mapping; give it that moment.
  await sleep(150)
  return run
}

export function drag(display, [x1, y1], [x2, y2]) {
  const mid = [Math.round((x1 + x2) / 2), Math.round((y1 + y2) / 2)]
  x(display, 'xdotool', ['mousemove', String(x1), String(y1), 'mousedown', '1'])
  x(display, 'xdotool', ['mousemove', String(mid[0]), String(mid[1])])
  x(display, 'xdotool', ['mousemove', String(x2), String(y2), 'mouseup', '1'])
}

/** Checks one printed line against the pattern at (left, top). */
export function checkLine(line, left, top, inverted = false) {
  const file = join(work, `shot-${Date.now()}-${Math.random().toString(36).slice(2)}.png`)
  writeFileSync(file, Buffer.from(line, 'base64'))
  const args = [CHECK_PATTERN, file, String(left), String(top)]
  if (inverted) args.push('inverted')
  return JSON.parse(execFileSync(PYTHON, args, { encoding: 'utf8' }))
}

/** The picture events the quick window received (log lines and the like left out). */
export const seenEvents = (app) =>
  app.exec(
    'quick',
    `return (window.__seenEvents || []).filter((e) => e.event.startsWith('lumecta://'))
       .map((e) => ({ event: e.event, payload: e.payload }))`,
  )

export function dialogTexts(app) {
  try {
    return JSON.parse(
      execFileSync(PYTHON, [DIALOG_TEXT, String(app.pid)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 10000 }),
    )
  } catch {
    return []
  }
}

/** A copy of the app folder whose screencapture is `script` (or absent when null). */
export function appFolder(script) {
  const folder = mkdtempSync(join(work, 'app-'))
  copyFileSync(BINARY, join(folder, 'lumecta'))
  chmodSync(join(folder, 'lumecta'), 0o755)
  if (script !== null) writeCapture(folder, script)
  return folder
}

export function writeCapture(folder, script) {
  const path = join(folder, 'screencapture')
  writeFileSync(`${path}.new`, `#!/bin/sh\n${script}\n`)
  chmodSync(`${path}.new`, 0o755)
  execFileSync('mv', [`${path}.new`, path])
}

