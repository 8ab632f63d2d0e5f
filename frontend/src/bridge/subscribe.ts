// Subscribes `handler` to a core event and returns the way to stop. Subscribing is asynchronous: a stop
// asked for before the core confirmed removes the subscription as soon as it is confirmed.
export function subscribeCoreEvent<T>(
  on: (event: string, handler: (payload: T) => void) => Promise<() => void>,
  event: string,
  handler: (payload: T) => void,
  log: Pick<Console, 'error'> = console,
): () => void {
  let stopped = false;
  let unlisten: (() => void) | undefined;
  on(event, handler).then(
    (stop) => (stopped ? stop() : (unlisten = stop)),
    (error: unknown) => log.error(`Failed to listen to ${event}:`, error),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}
