// What the page and its workers say to each other: requests carry an id, every answer
// names the id it answers, and a worker says once whether it loaded what it needs.

export type WorkerReply = { id: number; ok: true; value: unknown } | { id: number; ok: false; error: string }

export type WorkerMessage<Ready = unknown> = WorkerReply | { ready: true; facts: Ready } | { ready: false; error: string }

type Scope = { postMessage(message: unknown, transfer?: Transferable[]): void; onmessage: ((event: MessageEvent) => void) | null }

/** What a handler returns: the value, and the buffers to hand over with it rather than copy. */
export interface Answer {
  value: unknown
  transfer?: Transferable[]
}

/**
 * Serves requests in a worker, one after the other in the order they came: each gets the
 * handler's value or its failure's message. `load` runs first and once; its facts (or its
 * failure) are announced, and a request waits for it.
 */
export function serve<Request extends { id: number }, Ready>(
  load: () => Promise<Ready>,
  handle: (request: Request) => Promise<Answer>,
): void {
  const scope = self as unknown as Scope
  const loaded = load()
  loaded.then(
    (facts) => scope.postMessage({ ready: true, facts } satisfies WorkerMessage<Ready>),
    (error: unknown) => scope.postMessage({ ready: false, error: messageOf(error) } satisfies WorkerMessage),
  )
  let queue: Promise<unknown> = Promise.resolve()
  scope.onmessage = (event: MessageEvent<Request>) => {
    const request = event.data
    queue = queue.then(async () => {
      try {
        await loaded
        const answer = await handle(request)
        scope.postMessage({ id: request.id, ok: true, value: answer.value } satisfies WorkerReply, answer.transfer ?? [])
      } catch (error) {
        scope.postMessage({ id: request.id, ok: false, error: messageOf(error) } satisfies WorkerReply)
      }
    })
  }
}

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}
