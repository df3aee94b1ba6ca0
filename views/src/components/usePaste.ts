// Pasting pictures into a screen: while the screen is shown (kept-alive screens stop
// listening when switched away), a paste outside text fields hands its clipboard
// items to the screen, unless an overlay of the screen is open.
import { onActivated, onBeforeUnmount, onDeactivated, onMounted } from 'vue'
import type { PasteItem } from '@/screens/image_text/intake'

export function usePaste(take: (items: PasteItem[]) => void, blocked: () => boolean): void {
  function onPaste(event: ClipboardEvent) {
    const target = event.target as HTMLElement | null
    if (target?.closest?.('input, textarea, [contenteditable="true"]')) return
    if (blocked()) return
    const items = [...(event.clipboardData?.items ?? [])] as unknown as PasteItem[]
    if (items.length === 0) return
    event.preventDefault()
    take(items)
  }

  let listening = false
  function listen(on: boolean) {
    if (on === listening) return
    listening = on
    if (on) window.addEventListener('paste', onPaste)
    else window.removeEventListener('paste', onPaste)
  }

  onMounted(() => listen(true))
  onActivated(() => listen(true))
  onDeactivated(() => listen(false))
  onBeforeUnmount(() => listen(false))
}
