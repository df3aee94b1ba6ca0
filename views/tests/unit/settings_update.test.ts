import { describe, expect, it, vi } from 'vitest'
import { clampPort } from '@/screens/settings_view/port'
import { decideUpdate, runUpdateCheck, type FoundUpdate, type UpdateDeps } from '@/screens/settings_view/update'

describe('update decision', () => {
  it.each([
    ['patch, automatic', '1.4.2', '1.4.3', false, { kind: 'silent' }],
    ['patch, manual', '1.4.2', '1.4.3', true, { kind: 'prompt', forced: false }],
    ['minor, automatic', '1.4.2', '1.5.0', false, { kind: 'prompt', forced: false }],
    ['minor, manual', '0.3.1', '0.4.0', true, { kind: 'prompt', forced: false }],
    ['major, automatic', '1.4.2', '2.0.0', false, { kind: 'prompt', forced: true }],
    ['major, manual', '1.4.2', '2.0.0', true, { kind: 'prompt', forced: true }],
    ['unreadable new version', '1.4.2', 'latest', true, { kind: 'stop' }],
    ['unreadable own version', '1.4', '1.5.0', false, { kind: 'stop' }],
    ['empty version', '1.4.2', '', true, { kind: 'stop' }],
  ] as const)('%s', (_name, current, next, manual, decision) => {
    expect(decideUpdate(current, next, manual)).toEqual(decision)
  })
})

function deps(update: FoundUpdate | null, answers: { ask?: boolean[]; confirm?: boolean } = {}) {
  const asked = [...(answers.ask ?? [])]
  const calls: string[] = []
  const spinner: boolean[] = []
  const d: UpdateDeps = {
    t: (key) => `[${key}]`,
    appVersion: async () => '1.4.2',
    check: async () => update,
    install: vi.fn(async () => {
      calls.push('install')
    }),
    message: async (text) => calls.push(`message ${text}`),
    ask: async (text, title) => {
      calls.push(`ask ${title} | ${text}`)
      return asked.shift() ?? false
    },
    confirm: async (text, title) => {
      calls.push(`confirm ${title} | ${text}`)
      return answers.confirm ?? false
    },
    exit: async (code) => calls.push(`exit ${code}`),
    restart: async () => calls.push('restart'),
    setUpdating: (flag) => spinner.push(flag),
  }
  return { d, calls, spinner }
}

describe('update check', () => {
  it('an automatic check of a patch release shows nothing', async () => {
    const { d, calls } = deps({ version: '1.4.3', notes: 'fixes' })
    await runUpdateCheck(false, d)
    expect(calls).toEqual([])
  })

  it('a manual check with nothing new says the app is the latest', async () => {
    const { d, calls, spinner } = deps(null)
    await runUpdateCheck(true, d)
    expect(calls).toEqual(['message [settings.update_is_latest]\nv1.4.2 [settings.update_is_latest_1]'])
    expect(spinner).toEqual([true, false])
  })

  it('accepting installs, then Yes restarts', async () => {
    const { d, calls, spinner } = deps({ version: '1.4.3', notes: 'fixes' }, { ask: [true, true] })
    await runUpdateCheck(true, d)
    expect(calls).toEqual([
      'ask [settings.update_title] v1.4.3 | fixes\n\n[settings.update_ask]',
      'install',
      'ask [settings.update_restart_title] | [settings.update_restart_ask]',
      'restart',
    ])
    expect(spinner).toEqual([true, false, true, false])
  })

  it('a declined forced update ends the process with 0; a declined normal one does nothing', async () => {
    const forced = deps({ version: '2.0.0', notes: 'big' }, { confirm: false })
    await runUpdateCheck(false, forced.d)
    expect(forced.calls).toEqual(['confirm [settings.update_title] v2.0.0 | big\n\n[settings.update_ask_force]', 'exit 0'])
    const normal = deps({ version: '1.5.0', notes: 'n' }, { ask: [false] })
    await runUpdateCheck(false, normal.d)
    expect(normal.calls).toHaveLength(1)
    expect(normal.d.install).not.toHaveBeenCalled()
  })

  it('a failed install shows nothing more and turns the spinner off', async () => {
    const { d, calls, spinner } = deps({ version: '1.5.0', notes: 'n' }, { ask: [true] })
    d.install = async () => {
      throw 'signature does not verify'
    }
    await runUpdateCheck(true, d)
    expect(calls).toHaveLength(1)
    expect(spinner.at(-1)).toBe(false)
  })

  it('a failed check shows nothing', async () => {
    const { d, calls, spinner } = deps(null)
    d.check = async () => {
      throw 'the update manifest is not JSON'
    }
    await runUpdateCheck(true, d)
    expect(calls).toEqual([])
    expect(spinner[0]).toBe(true)
    expect(spinner.at(-1)).toBe(false)
  })
})

describe('port field', () => {
  it.each([
    ['8080', 8080],
    ['80', 80],
    ['65535', 65535],
    ['79', 80],
    ['0', 80],
    ['-5', 80],
    ['70000', 65535],
    ['99999999999999999999', 65535],
    [' 443 ', 443],
    ['12ab', null],
    ['abc', null],
    ['80.5', null],
    ['', null],
  ])('%s becomes %s', (text, port) => {
    expect(clampPort(text)).toBe(port)
  })
})
