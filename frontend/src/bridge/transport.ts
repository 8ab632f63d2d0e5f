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

// An Error carrying exactly the text the core (or the transport) gave.
export function errorFrom(reason: unknown): Error {
  if (reason instanceof Error) return new Error(reason.message);
  if (typeof reason === 'string') return new Error(reason);
  if (reason && typeof (reason as { message?: unknown }).message === 'string') {
    return new Error((reason as { message: string }).message);
  }
  return new Error(String(reason));
}
