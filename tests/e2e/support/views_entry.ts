// Test-time entry: the view modules the end-to-end tests call inside the real web view,
// where canvas, image decoding and the bridge are the app's own.
import { appEmit } from './keep_emit'
import * as exporting from '@/export'
import * as intake from '@/intake'
import * as paragraphs from '@/recognition/paragraphs'

type Emit = (event: string, payload: unknown) => void
const page = window as unknown as { __lumectaViews: unknown; __lumectaEmit?: Emit }
const testEmit = page.__lumectaEmit
// Events reach both the app's views and this copy's listeners.
page.__lumectaEmit = (event, payload) => {
  appEmit?.(event, payload)
  if (testEmit !== appEmit) testEmit?.(event, payload)
}
page.__lumectaViews = { intake, exporting, paragraphs }
