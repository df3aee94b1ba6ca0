// The quick window is built at start and stays hidden until a picture arrives, so its
// heavy parts (the math renderer, the workbook reader) load on first use,
// once, and each prints in the debug output how long it took to load.

/** Wraps `load` so that it runs once; later calls share its result. A failed load may be tried again. */
export function loadOnce<T>(name: string, load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | undefined
  return () => {
    if (!pending) {
      const started = performance.now()
      pending = load().then(
        (value) => {
          console.debug(`quick: ${name} loaded in ${Math.round(performance.now() - started)} ms`)
          return value
        },
        (error: unknown) => {
          pending = undefined
          console.debug(`quick: ${name} failed to load`, error)
          throw error
        },
      )
    }
    return pending
  }
}
