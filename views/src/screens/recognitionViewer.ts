// What the recognition screens' viewers share: the position of the picture shown among
// the list's pictures in display order, the viewer's buttons, and copying a result with a notice.
import { computed, ref } from 'vue'
import { t } from '@/i18n'
import { copyText, notices } from '@/frame'
import type { ImageList } from '@/components/useImageList'

/** A button of a viewer: `name` picks its text (`result_btn_<name>`) and its test id (`viewer-<name>`, dashed). */
export interface ViewerButton {
  name: string
  press: () => unknown
  primary?: boolean
}

/**
 * The viewer over every listed picture: `viewerIndex` is undefined while it is closed,
 * null while it shows all pictures combined, else a position in the display order.
 */
export function useListViewer<R>(list: ImageList<R>) {
  const viewerIndex = ref<number | null | undefined>(undefined)
  const viewerRecords = computed(() => list.ordered.value)

  /** Opens one picture; a picture still being recognised has nothing to show yet. */
  function openViewer(hash: string): void {
    const index = viewerRecords.value.findIndex((r) => r.hash === hash)
    const record = viewerRecords.value[index]
    if (!record || record.status === 'processing') return
    viewerIndex.value = index
  }

  return { viewerIndex, viewerRecords, openViewer }
}

/** Copies a result and says so in the screen's own words; a failure is a notice, not an error. */
export async function copyResult(section: string, text: string): Promise<void> {
  try {
    await copyText(text)
    notices.success(t(`${section}.copy_success`))
  } catch (error) {
    console.debug('copy failed', error)
    notices.error(t(`${section}.copy_failed`))
  }
}
