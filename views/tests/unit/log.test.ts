import { afterEach, describe, expect, it, vi } from 'vitest'
import { attachConsole, log, logText, stripControlSequences } from '@/log'
import { fakeNative, settle, type FakeNative } from '../support/native'

let native: FakeNative
afterEach(() => {
  native?.restore()
  vi.restoreAllMocks()
})

describe('log entries', () => {
  it.each([
    ['no extras end in a blank and an empty list', 'started', [], 'started []'],
    ['a record then a text keep their order', 'saved', [{ n: 1 }, 'text'], 'saved [{"n":1},"text"]'],
    ['null and numbers are JSON, not text', 'values', [null, 3.5, true], 'values [null,3.5,true]'],
    ['a nested list stays nested', 'nested', [[1, [2]]], 'nested [[1,[2]]]'],
    ['an empty message still gets its blank', '', [], ' []'],
  ])('%s', (_name, message, extras, expected) => {
    expect(logText(message, extras)).toBe(expected)
  })

  it.each([
    ['trace', 1],
    ['debug', 2],
    ['info', 3],
    ['warn', 4],
    ['error', 5],
  ] as const)('%s writes level %i with the built text', async (name, level) => {
    native = fakeNative()
    log[name]('hello', { a: 1 })
    await settle()
    expect(native.callsOf('plugin:log|log').map((c) => c.args)).toEqual([{ level, message: 'hello [{"a":1}]' }])
  })

  it('a failing log write never reaches the caller', async () => {
    native = fakeNative({ handlers: { 'plugin:log|log': () => Promise.reject('disk full') } })
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    expect(() => log.error('boom')).not.toThrow()
    await settle()
    expect(debug).toHaveBeenCalledWith('log write failed', 'disk full')
  })

  it('a value JSON cannot carry still produces an entry', async () => {
    native = fakeNative()
    const cycle: Record<string, unknown> = {}
    cycle.self = cycle
    log.info('cyclic', cycle)
    await settle()
    const [call] = native.callsOf('plugin:log|log')
    expect(call.args.level).toBe(3)
    expect(String(call.args.message)).toMatch(/^cyclic \[/)
  })
})

describe('control-sequence removal', () => {
  it.each([
    ['colour codes around text', '\u001b[31mred\u001b[0m', 'red'],
    ['bold with two parameters', '\u001b[1;32mok\u001b[0m', 'ok'],
    ['the single-byte CSI form', '\u009b2Kline', 'line'],
    ['cursor movement without parameters', 'a\u001b[Ab', 'ab'],
    ['a private mode with ?', '\u001b[?25lhidden', 'hidden'],
    ['charset selection with (', '\u001b(Btext', 'text'],
    ['plain text is untouched', '[2024-01-01][12:00:00][INFO] started', '[2024-01-01][12:00:00][INFO] started'],
    ['an ESC without a final character stays', 'tail\u001b', 'tail\u001b'],
    ['a final character outside the set stays', '\u001b[P', '\u001b[P'],
    ['several sequences in one line', '\u001b[2m[\u001b[0m12:00\u001b[2m]\u001b[0m', '[12:00]'],
  ])('%s', (_name, input, expected) => {
    expect(stripControlSequences(input)).toBe(expected)
  })
})

describe('debug-output attachment', () => {
  it.each([
    [1, 'log'],
    [2, 'debug'],
    [3, 'info'],
    [4, 'warn'],
    [5, 'error'],
  ] as const)('level %i is printed with console.%s, without control sequences', (level, method) => {
    native = fakeNative()
    const spy = vi.spyOn(console, method).mockImplementation(() => {})
    const stop = attachConsole()
    native.emit('log://line', { level, message: '\u001b[32m[12:00][app] ready\u001b[0m' })
    stop()
    expect(spy).toHaveBeenCalledWith('[12:00][app] ready')
  })
})
