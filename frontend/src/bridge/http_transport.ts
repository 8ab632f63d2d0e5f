import { type BridgeHost, CommandFailure, type EventDispatch, type EventSourceLike, type Transport } from './transport';

const kEventSourceClosed = 2;

// Loopback serve mode: calls are POST /ipc/<cmd>, events arrive on one server-sent event stream.
// The session cookie rides along on both.
export function httpTransport(
  host: Required<Pick<BridgeHost, 'fetch' | 'EventSource'>>,
  dispatch: EventDispatch,
): Transport {
  let source: EventSourceLike | null = null;
  let opened: Promise<void> | null = null;

  return {
    async call(cmd, args) {
      const response = await host.fetch('/ipc/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
        credentials: 'same-origin',
      });
      if (response.status !== 200) throw new Error(`HTTP ${response.status}`);
      const body: unknown = await response.json();
      if (body !== null && typeof body === 'object') {
        // A failed command: the core's text and kind (transport faults stay Errors).
        if ('err' in body) {
          const kind = 'kind' in body && typeof body.kind === 'string' ? body.kind : null;
          // eslint-disable-next-line @typescript-eslint/only-throw-error -- the bridge's contract for a failed command
          throw new CommandFailure(String(body.err), kind);
        }
        if ('ok' in body) return body.ok;
      }
      throw new Error('Malformed reply from the core');
    },

    // One stream per page, opened on the first listen.
    connect() {
      if (opened && source && source.readyState !== kEventSourceClosed) return opened;
      const stream = new host.EventSource('/events');
      source = stream;
      stream.onmessage = (message) => {
        let parsed: { event?: unknown; payload?: unknown };
        try {
          parsed = JSON.parse(message.data) as typeof parsed;
        } catch {
          console.error('[bridge] unreadable event message');
          return;
        }
        if (typeof parsed?.event === 'string') dispatch(parsed.event, parsed.payload ?? null);
      };
      opened = new Promise<void>((resolve, reject) => {
        stream.onopen = () => resolve();
        // Before the first open an error means the stream is refused; afterwards EventSource
        // reconnects by itself.
        stream.onerror = () => {
          if (stream.readyState === kEventSourceClosed) reject(new Error('Event stream refused'));
        };
      });
      return opened;
    },
  };
}
