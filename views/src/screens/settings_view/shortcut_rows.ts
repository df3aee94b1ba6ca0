// The two shortcut rows of the settings view: recording, the apply protocol (register
// the new accelerator, release the old one, store the new text) and the clear protocol.
import { reactive } from 'vue'
import { setCaptureShortcut, setToggleWindowVisibleShortcut } from '@/bridge/commands'
import { globalShortcut, type ShortcutBinding } from '@/bridge/globalShortcut'
import { setSettings } from '@/settings'
import { heldGlyphs, glyphsOf, ShortcutRecorder, type ShortcutPlatform } from './shortcut'

export type ShortcutTarget = 'capture' | 'toggle_quick'

export interface ShortcutRowState {
  /** The stored accelerator text; "" when none is set. */
  value: string
  recording: boolean
  /** True after the shell refused the combination just recorded. */
  failed: boolean
  /** The key codes held (or, after a refusal, tried) in this recording. */
  held: string[]
  isHoverClear: boolean
}

export const SETTING_KEYS: Readonly<Record<ShortcutTarget, string>> = {
  capture: 'shortcuts_capture',
  toggle_quick: 'shortcuts_toggle_quick',
}

/** What the protocols need of the shell; replaceable in tests. */
export interface ShortcutShell {
  register(target: ShortcutTarget, accelerator: string): Promise<unknown>
  unregister(accelerator: string): Promise<unknown>
  store(key: string, value: string): Promise<void>
}

export const nativeShortcutShell: ShortcutShell = {
  register: (target, accelerator) =>
    target === 'capture' ? setCaptureShortcut(accelerator) : setToggleWindowVisibleShortcut('quick', accelerator),
  unregister: (accelerator) => globalShortcut.unregister(accelerator),
  store: (key, value) => setSettings({ [key]: value }),
}

export function useShortcutRows(platform: ShortcutPlatform, shell: ShortcutShell = nativeShortcutShell) {
  const blank = (): ShortcutRowState => ({ value: '', recording: false, failed: false, held: [], isHoverClear: false })
  const rows = reactive<Record<ShortcutTarget, ShortcutRowState>>({ capture: blank(), toggle_quick: blank() })
  const recorder = new ShortcutRecorder(platform)
  let target: ShortcutTarget | '' = ''

  function stopRecording(): void {
    if (target) {
      const row = rows[target]
      row.recording = false
      row.failed = false
      row.held = []
    }
    target = ''
    recorder.reset()
  }

  function startRecording(which: ShortcutTarget): void {
    stopRecording()
    target = which
    rows[which].recording = true
  }

  async function apply(which: ShortcutTarget, accelerator: string, tried: string[]): Promise<void> {
    const row = rows[which]
    try {
      await shell.register(which, accelerator)
    } catch (error) {
      console.debug('err', error)
      // The row keeps its recording look with the keys tried until the user clears
      // it or the window loses focus; the stored value and registration stay.
      target = which
      row.recording = true
      row.failed = true
      row.held = tried
      return
    }
    try {
      if (row.value) await shell.unregister(row.value)
      await shell.store(SETTING_KEYS[which], accelerator)
      row.value = accelerator
    } catch (error) {
      console.debug('err', error)
    }
  }

  /** Handles a key press while a row records; true when the press was taken. */
  function keyDown(event: { code: string; repeat?: boolean }): boolean {
    if (!target) return false
    const which = target
    const row = rows[which]
    if (row.failed) {
      // After a refusal the tried keys stay on show; only Escape ends it.
      if (event.code === 'Escape') stopRecording()
      return true
    }
    const step = recorder.keyDown(event)
    if (step.kind === 'cancel') stopRecording()
    else if (step.kind === 'held') row.held = step.codes
    else if (step.kind === 'complete') {
      row.held = step.codes
      row.recording = false
      target = ''
      recorder.reset()
      void apply(which, step.accelerator, step.codes)
    }
    return true
  }

  function keyUp(event: { code: string }): void {
    if (!target || rows[target].failed) return
    recorder.keyUp(event)
    rows[target].held = [...recorder.held]
  }

  async function clear(which: ShortcutTarget): Promise<void> {
    const row = rows[which]
    if (row.recording) {
      stopRecording()
      row.isHoverClear = false
      return
    }
    try {
      if (row.value) await shell.unregister(row.value)
      await shell.store(SETTING_KEYS[which], '')
      row.value = ''
    } catch (error) {
      console.debug('err', error)
    }
  }

  /** The keys a row shows: held keys while recording, else its accelerator. */
  function glyphs(which: ShortcutTarget): string[] {
    const row = rows[which]
    return row.recording ? heldGlyphs(row.held, platform) : glyphsOf(row.value)
  }

  return { rows, startRecording, stopRecording, keyDown, keyUp, clear, glyphs, recordingTarget: () => target }
}

/**
 * The note under a shortcut row in a Wayland session, as a catalog key and the keys the
 * desktop reported. Without a shortcut service the row says which command to bind in the
 * desktop's own settings; with one it shows what the desktop bound, or that it bound
 * nothing yet for a shortcut the user did set. An unset row, or an answer not in yet,
 * has no note.
 */
export function desktopShortcutNote(
  which: ShortcutTarget,
  value: string,
  binding: ShortcutBinding,
): { key: string; trigger?: string } | null {
  if (binding.facility === 'none')
    return { key: which === 'capture' ? 'settings.label_shortcut_wayland' : 'settings.label_toggle_quick_shortcut_wayland' }
  if (binding.facility !== 'desktop' || !value) return null
  return binding.trigger
    ? { key: 'settings.label_shortcut_desktop_bound', trigger: binding.trigger }
    : { key: 'settings.label_shortcut_desktop_unbound' }
}
