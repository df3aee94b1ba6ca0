// Imported first by the test entry: notes the app's own event door before the entry's
// copy of the bridge replaces it, so that the app's windows keep hearing their events.
export const appEmit = (window as unknown as { __lumectaEmit?: (event: string, payload: unknown) => void }).__lumectaEmit
