// What a transport offers the bridge: one call primitive and one event feed.
export interface Transport {
  call(cmd: string, args: object): Promise<unknown>;
  // Makes sure core events reach the bridge's dispatch; resolves once delivery is live.
  connect(): Promise<void>;
}

export type EventDispatch = (event: string, payload: unknown) => void;

// The parts of `window` the bridge reads; tests hand in a fake.
export interface BridgeHost {
  webkit?: { messageHandlers?: { tavelo?: { postMessage(message: string): Promise<unknown> } } };
  location?: { protocol: string };
  fetch?: typeof fetch;
  EventSource?: EventSourceConstructor;
  __tavelo?: { event: EventDispatch };
}

export type EventSourceConstructor = new (url: string) => EventSourceLike;

export interface EventSourceLike {
  readonly readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: string }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  close(): void;
}

// A command's failure reaches pages as the core's text, a plain string, so pages can tell it from a
// page-side error (an `Error`). WebKit rejects a message reply with an Error-like object; take its text.
export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

// A failed command as a transport hands it to the bridge: the core's text, and the kind the core gives
// beside it where a page may act on it ("disk_full"), else null. The bridge's `invoke` rejects with the
// text alone; `invokeWithKind` with this.
export class CommandFailure {
  constructor(
    readonly text: string,
    readonly kind: string | null = null,
  ) {}
}
