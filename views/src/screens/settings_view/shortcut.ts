// Recording a global shortcut from key presses in the settings window, and the texts a
// shortcut row shows. Pure logic: the view feeds it key events and reads the results.

/** The physical keys a shortcut may use, by `KeyboardEvent.code`, with their accelerator names. */
const KEY_NAMES: Readonly<Record<string, string>> = (() => {
  const names: Record<string, string> = {
    MetaLeft: 'Meta',
    MetaRight: 'Meta',
    // Older engines report the Super keys as OSLeft and OSRight.
    OSLeft: 'Meta',
    OSRight: 'Meta',
    ControlLeft: 'Control',
    ControlRight: 'Control',
    AltLeft: 'Alt',
    AltRight: 'Alt',
    ShiftLeft: 'Shift',
    ShiftRight: 'Shift',
    Comma: ',',
    Period: '.',
    Slash: '/',
    Quote: "'",
    Semicolon: ';',
    BracketLeft: '[',
    BracketRight: ']',
    Minus: '-',
    Equal: '=',
    ArrowLeft: 'ArrowLeft',
    ArrowRight: 'ArrowRight',
    ArrowUp: 'ArrowUp',
    ArrowDown: 'ArrowDown',
    Backspace: 'Backspace',
  }
  for (let n = 1; n <= 12; n++) names[`F${n}`] = `F${n}`
  for (let n = 0; n <= 9; n++) names[`Digit${n}`] = String(n)
  for (let c = 65; c <= 90; c++) names[`Key${String.fromCharCode(c)}`] = String.fromCharCode(c)
  return names
})()

const MODIFIER_ORDER = ['Meta', 'Control', 'Alt', 'Shift'] as const
const FUNCTION_KEY = /^F([1-9]|1[0-2])$/

export type ShortcutPlatform = 'win' | 'mac' | 'linux'

export function shortcutPlatform(platform: string): ShortcutPlatform {
  if (platform.includes('Win') || /^win/i.test(platform)) return 'win'
  if (platform.includes('Mac') || /^(mac|darwin)/i.test(platform)) return 'mac'
  return 'linux'
}

/** The accelerator name of a key code, or undefined for a key a shortcut cannot use. */
export const keyName = (code: string): string | undefined => KEY_NAMES[code]

const isModifier = (name: string) => (MODIFIER_ORDER as readonly string[]).includes(name)

/** True when the held keys make a shortcut: a function key, or a modifier and another key. */
export function isComplete(codes: readonly string[]): boolean {
  const names = codes.map((code) => KEY_NAMES[code]).filter((name): name is string => !!name)
  if (names.some((name) => FUNCTION_KEY.test(name))) return true
  return names.some(isModifier) && names.some((name) => !isModifier(name))
}

/**
 * The accelerator text of the held keys: modifiers in the order Meta, Control, Alt,
 * Shift, then the other keys in pressing order, joined by " + ". The Meta key is named
 * as the platform's shortcut facility knows it (Cmd on macOS, Super elsewhere).
 */
export function acceleratorOf(codes: readonly string[], platform: ShortcutPlatform): string {
  const names = codes.map((code) => KEY_NAMES[code]).filter((name): name is string => !!name)
  const modifiers = MODIFIER_ORDER.filter((modifier) => names.includes(modifier))
  const others = names.filter((name, index) => !isModifier(name) && names.indexOf(name) === index)
  const metaName = platform === 'mac' ? 'Cmd' : 'Super'
  return [...modifiers.map((name) => (name === 'Meta' ? metaName : name)), ...others].join(' + ')
}

const GLYPHS: Readonly<Record<string, string>> = {
  Super: '⊞',
  Meta: '⊞',
  Cmd: '⌘',
  Alt: '⌥',
  Control: '⌃',
  Shift: '⇧',
  ArrowLeft: '←',
  ArrowRight: '→',
  ArrowUp: '↑',
  ArrowDown: '↓',
  Backspace: '⌫',
}

/** The key names of an accelerator text, each as the glyph it is shown with. */
export function glyphsOf(accelerator: string): string[] {
  return accelerator
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .map((part) => GLYPHS[part] ?? part)
}

/** The glyphs of keys held while recording (Meta shown as the platform names it). */
export function heldGlyphs(codes: readonly string[], platform: ShortcutPlatform): string[] {
  return codes.length === 0 ? [] : glyphsOf(acceleratorOf(codes, platform))
}

export type RecordStep =
  | { kind: 'ignored' }
  | { kind: 'cancel' }
  | { kind: 'held'; codes: string[] }
  | { kind: 'complete'; codes: string[]; accelerator: string }

/**
 * The pressed-key list of one recording. `keyDown` answers what the press means;
 * `keyUp` lets a key go again.
 */
export class ShortcutRecorder {
  private codes: string[] = []

  constructor(private readonly platform: ShortcutPlatform) {}

  get held(): readonly string[] {
    return this.codes
  }

  reset(): void {
    this.codes = []
  }

  keyDown(event: { code: string; repeat?: boolean }): RecordStep {
    if (event.repeat) return { kind: 'ignored' }
    if (event.code === 'Escape') return { kind: 'cancel' }
    if (!KEY_NAMES[event.code] || this.codes.includes(event.code)) return { kind: 'ignored' }
    this.codes = [...this.codes, event.code]
    if (isComplete(this.codes)) {
      return { kind: 'complete', codes: [...this.codes], accelerator: acceleratorOf(this.codes, this.platform) }
    }
    return { kind: 'held', codes: [...this.codes] }
  }

  keyUp(event: { code: string }): void {
    this.codes = this.codes.filter((code) => code !== event.code)
  }
}
