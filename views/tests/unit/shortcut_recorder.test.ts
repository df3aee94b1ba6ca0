import { describe, expect, it, vi } from 'vitest'
import {
  acceleratorOf,
  glyphsOf,
  heldGlyphs,
  ShortcutRecorder,
  shortcutPlatform,
  type RecordStep,
} from '@/screens/settings_view/shortcut'
import { desktopShortcutNote, useShortcutRows, type ShortcutShell } from '@/screens/settings_view/shortcut_rows'

/** Presses `codes` in order (no releases) and returns the last step. */
function press(codes: string[], platform: 'linux' | 'win' | 'mac' = 'linux'): RecordStep {
  const recorder = new ShortcutRecorder(platform)
  let step: RecordStep = { kind: 'ignored' }
  for (const code of codes) step = recorder.keyDown({ code })
  return step
}

describe('shortcut recorder', () => {
  it.each([
    ['Control, Shift, A', ['ControlLeft', 'ShiftLeft', 'KeyA'], 'Control + Shift + A'],
    ['Shift, Control, A', ['ShiftRight', 'ControlRight', 'KeyA'], 'Control + Shift + A'],
    ['F8 alone', ['F8'], 'F8'],
    ['Super before Alt after Alt pressed first', ['AltLeft', 'MetaLeft', 'Digit5'], 'Super + Alt + 5'],
    ['punctuation', ['ControlLeft', 'BracketLeft'], 'Control + ['],
    ['arrows and backspace', ['AltLeft', 'ArrowUp'], 'Alt + ArrowUp'],
    ['unknown key ignored on the way', ['ControlLeft', 'CapsLock', 'KeyQ'], 'Control + Q'],
  ])('%s records %s', (_name, codes, accelerator) => {
    expect(press(codes)).toMatchObject({ kind: 'complete', accelerator })
  })

  it.each([
    ['A alone', ['KeyA']],
    ['modifiers alone', ['ControlLeft', 'ShiftLeft', 'AltLeft']],
    ['unknown keys', ['CapsLock', 'Tab', 'NumpadEnter', 'F13']],
  ])('%s records nothing', (_name, codes) => {
    expect(press(codes).kind).not.toBe('complete')
  })

  it('ignores auto-repeat and a key already held, and Escape cancels', () => {
    const recorder = new ShortcutRecorder('linux')
    expect(recorder.keyDown({ code: 'ControlLeft' })).toEqual({ kind: 'held', codes: ['ControlLeft'] })
    expect(recorder.keyDown({ code: 'ControlLeft' })).toEqual({ kind: 'ignored' })
    expect(recorder.keyDown({ code: 'ShiftLeft', repeat: true })).toEqual({ kind: 'ignored' })
    expect(recorder.keyDown({ code: 'Escape' })).toEqual({ kind: 'cancel' })
  })

  it('forgets a released key, so A after releasing Control is not a shortcut', () => {
    const recorder = new ShortcutRecorder('linux')
    recorder.keyDown({ code: 'ControlLeft' })
    recorder.keyUp({ code: 'ControlLeft' })
    expect(recorder.keyDown({ code: 'KeyA' }).kind).toBe('held')
  })

  it.each([
    ['linux', 'Super + Shift + S'],
    ['win', 'Super + Shift + S'],
    ['mac', 'Cmd + Shift + S'],
  ] as const)('names Meta for %s', (platform, text) => {
    expect(acceleratorOf(['ShiftLeft', 'MetaLeft', 'KeyS'], platform)).toBe(text)
  })

  it.each([
    ['Linux x86_64', 'linux'],
    ['linux', 'linux'],
    ['Windows_NT', 'win'],
    ['MacIntel', 'mac'],
  ])('reads the platform of %s', (name, platform) => {
    expect(shortcutPlatform(name)).toBe(platform)
  })

  it.each([
    ['Control + Shift + A', ['⌃', '⇧', 'A']],
    ['Super + Alt + ArrowLeft', ['⊞', '⌥', '←']],
    ['Cmd + Backspace', ['⌘', '⌫']],
    ['Control+ArrowRight', ['⌃', '→']],
    ['F8', ['F8']],
    ['', []],
  ])('shows %s as glyphs', (text, glyphs) => {
    expect(glyphsOf(text)).toEqual(glyphs)
  })

  it('shows held keys as glyphs in accelerator order', () => {
    expect(heldGlyphs(['ShiftLeft', 'MetaLeft'], 'linux')).toEqual(['⊞', '⇧'])
  })
})

function fakeShell(refuse: string[] = []) {
  const registered = new Set<string>(['Control + Q'])
  const stored: Record<string, string> = {}
  const shell: ShortcutShell = {
    register: vi.fn(async (_target, accelerator: string) => {
      if (refuse.includes(accelerator) || registered.has(accelerator)) throw 'HotKey already registered'
      registered.add(accelerator)
    }),
    unregister: vi.fn(async (accelerator: string) => {
      registered.delete(accelerator)
    }),
    store: vi.fn(async (key: string, value: string) => {
      stored[key] = value
    }),
  }
  return { shell, registered, stored }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('shortcut rows: apply and clear', () => {
  it('registers the new combination, releases the old one and stores it', async () => {
    const { shell, registered, stored } = fakeShell()
    const rows = useShortcutRows('linux', shell)
    rows.rows.capture.value = 'Control + Q'
    rows.startRecording('capture')
    for (const code of ['ControlLeft', 'ShiftLeft', 'KeyA']) rows.keyDown({ code })
    await flush()
    expect([...registered]).toEqual(['Control + Shift + A'])
    expect(stored).toEqual({ shortcuts_capture: 'Control + Shift + A' })
    expect(rows.rows.capture).toMatchObject({ value: 'Control + Shift + A', recording: false, failed: false })
    expect(rows.glyphs('capture')).toEqual(['⌃', '⇧', 'A'])
  })

  it('keeps the old value and registration when the shell refuses, showing the keys tried', async () => {
    const { shell, registered, stored } = fakeShell(['Alt + B'])
    const rows = useShortcutRows('linux', shell)
    rows.rows.toggle_quick.value = 'Control + Q'
    rows.startRecording('toggle_quick')
    rows.keyDown({ code: 'AltLeft' })
    rows.keyDown({ code: 'KeyB' })
    await flush()
    expect(registered.has('Control + Q')).toBe(true)
    expect(stored).toEqual({})
    expect(rows.rows.toggle_quick).toMatchObject({ value: 'Control + Q', recording: true, failed: true })
    expect(rows.glyphs('toggle_quick')).toEqual(['⌥', 'B'])
    // More presses do not start a new try; focus loss ends the failed recording.
    rows.keyDown({ code: 'KeyC' })
    expect(shell.register).toHaveBeenCalledTimes(1)
    rows.stopRecording()
    expect(rows.rows.toggle_quick).toMatchObject({ value: 'Control + Q', recording: false, failed: false })
  })

  it('clear releases and stores empty; clear while recording changes nothing', async () => {
    const { shell, registered, stored } = fakeShell()
    const rows = useShortcutRows('linux', shell)
    rows.rows.capture.value = 'Control + Q'
    rows.startRecording('capture')
    await rows.clear('capture')
    expect(registered.has('Control + Q')).toBe(true)
    expect(rows.rows.capture.recording).toBe(false)
    await rows.clear('capture')
    expect(registered.size).toBe(0)
    expect(stored).toEqual({ shortcuts_capture: '' })
    expect(rows.rows.capture.value).toBe('')
  })

  it('Escape ends a recording without change', () => {
    const { shell } = fakeShell()
    const rows = useShortcutRows('linux', shell)
    rows.startRecording('capture')
    rows.keyDown({ code: 'ControlLeft' })
    rows.keyDown({ code: 'Escape' })
    expect(rows.rows.capture).toMatchObject({ recording: false, held: [] })
    expect(rows.keyDown({ code: 'KeyA' })).toBe(false)
    expect(shell.register).not.toHaveBeenCalled()
  })
})

describe('the Wayland note under a shortcut row', () => {
  it.each([
    ['no shortcut service: capture names its command', 'capture', '', { facility: 'none', trigger: null }, { key: 'settings.label_shortcut_wayland' }],
    ['no shortcut service: toggle names its command', 'toggle_quick', 'Alt + Q', { facility: 'none', trigger: null }, { key: 'settings.label_toggle_quick_shortcut_wayland' }],
    ['the desktop bound other keys: its own words are shown', 'capture', 'Control + Shift + A', { facility: 'desktop', trigger: 'LOGO+c' }, { key: 'settings.label_shortcut_desktop_bound', trigger: 'LOGO+c' }],
    ['the desktop bound nothing for a set shortcut', 'capture', 'Control + Shift + A', { facility: 'desktop', trigger: null }, { key: 'settings.label_shortcut_desktop_unbound' }],
    ['an empty trigger counts as nothing bound', 'toggle_quick', 'F8', { facility: 'desktop', trigger: '' }, { key: 'settings.label_shortcut_desktop_unbound' }],
    ['an unset row claims no missing binding', 'capture', '', { facility: 'desktop', trigger: null }, null],
    ['the app takes the keys itself: no note', 'capture', 'F8', { facility: 'app', trigger: null }, null],
    ['no answer yet: no note', 'capture', 'F8', { facility: '', trigger: null }, null],
  ] as const)('%s', (_name, which, value, binding, note) => {
    expect(desktopShortcutNote(which, value, binding)).toEqual(note)
  })
})
