// The side bar, the page area's empty background and the screen mask carry
// `data-drag-region`: pressing the left button there moves the window, as a title bar
// would. Controls inside a region keep their own clicks.
import { appWindow } from '@/bridge/window'

const INTERACTIVE =
  'a[href], button, input, select, textarea, label, summary, [contenteditable=""], [contenteditable="true"], [role="button"], [role="link"], [role="menuitem"], [role="tab"], [tabindex]:not([tabindex="-1"])'

/** The drag region that a press on `target` should move the window from, or null. */
export function dragRegionOf(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null
  const region = target.closest('[data-drag-region]')
  if (!region) return null
  // A control between the pressed element and its region (either included) keeps the press.
  for (let node: Element | null = target; node; node = node.parentElement) {
    if (node.matches(INTERACTIVE)) return null
    if (node === region) break
  }
  return region
}

function onMouseDown(event: MouseEvent): void {
  if (event.button !== 0 || event.defaultPrevented) return
  if (!dragRegionOf(event.target)) return
  appWindow.startDragging().catch((error: unknown) => console.debug('start_dragging failed', error))
}

/** Starts following presses on drag regions in `doc`; returns the function that stops it. */
export function installDragRegions(doc: Document = document): () => void {
  doc.addEventListener('mousedown', onMouseDown)
  return () => doc.removeEventListener('mousedown', onMouseDown)
}
