// Dimming for the screens' overlays. Several overlays may be open at once (the PDF
// password prompt under the import spinner), so the frame's screen mask stays until
// the last of them closes; the page behind stops scrolling while any is open.
import { onActivated, onBeforeUnmount, onDeactivated, watch, type Ref } from 'vue'
import { afterOpen, beforeClose, useViewStore } from '@/frame'

let openCount = 0

function acquire(stopScroll: boolean) {
  openCount++
  useViewStore().showScreenMask()
  if (stopScroll) afterOpen()
}

function release(stopScroll: boolean) {
  openCount = Math.max(0, openCount - 1)
  if (stopScroll) beforeClose()
  if (openCount === 0) useViewStore().hideScreenMask()
}

/** Dims the window while `open` is true; releases the dimming when the component goes. */
export function useDimming(open: Ref<boolean>, { stopScroll = false } = {}): void {
  let held = false
  const set = (next: boolean) => {
    if (next === held) return
    held = next
    if (next) acquire(stopScroll)
    else release(stopScroll)
  }
  let shown = true
  watch(open, (next) => shown && set(next), { immediate: true })
  // A kept-alive screen keeps its overlays open while another screen is shown, but the
  // other screen must not be dimmed.
  onDeactivated(() => {
    shown = false
    set(false)
  })
  onActivated(() => {
    shown = true
    set(open.value)
  })
  onBeforeUnmount(() => set(false))
}
