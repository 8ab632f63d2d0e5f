import { type BridgeHost, CommandFailure, type EventDispatch, type Transport, failureText } from './transport';

type Handler = { postMessage(message: string): Promise<unknown> };

// A byte reply (a file the page asked for) arrives as the address of its bytes on the app's scheme and
// their size: an object, where every other reply is a JSON text. Each fetch of the address gives the next
// piece, the last one ends it.
type ByteReply = { address: string; size: number };

function byteReplyOf(reply: unknown): ByteReply | null {
  if (reply === null || typeof reply !== 'object') return null;
  const { byteReply: address, size } = reply as { byteReply?: unknown; size?: unknown };
  if (typeof address !== 'string' || typeof size !== 'number') return null;
  return { address, size };
}

// A failure whose kind the page may act on arrives as an object {failure, kind}, where every other failure
// is the handler's rejection.
function kindedFailureOf(reply: unknown): CommandFailure | null {
  if (reply === null || typeof reply !== 'object') return null;
  const { failure, kind } = reply as { failure?: unknown; kind?: unknown };
  if (typeof failure !== 'string' || typeof kind !== 'string') return null;
  return new CommandFailure(failure, kind);
}

// The bytes as the array of numbers 0 to 255 a byte reply is on every transport. A transfer that breaks
// off (the file changed or could not be read) fails like a command, with a text. One piece at a time: the
// core reads the next only when this one has arrived, so a slow page never has the file queued for it.
async function fetchByteArray(fetchBytes: typeof fetch, reply: ByteReply): Promise<number[]> {
  const bytes = new Uint8Array(reply.size);
  try {
    let received = 0;
    do {
      const response = await fetchBytes(reply.address, { cache: 'no-store' });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const piece = new Uint8Array(await response.arrayBuffer());
      if (received + piece.length > reply.size || (piece.length === 0 && received < reply.size))
        throw new Error('the reply does not have its size');
      bytes.set(piece, received);
      received += piece.length;
    } while (received < reply.size);
  } catch (reason) {
    // eslint-disable-next-line @typescript-eslint/only-throw-error -- the pages' contract for a failed command
    throw 'Failed to receive the reply: ' + failureText(reason);
  }
  // Filled by index into an array of its final length: several times faster than Array.from for
  // a file of some hundred megabytes.
  const numbers = new Array<number>(bytes.length);
  for (let i = 0; i < bytes.length; i++) numbers[i] = bytes[i];
  return numbers;
}

// Desktop window: calls go through the `tavelo` script message handler (its reply is JSON text, or the
// address of a byte reply); the core delivers events by calling `window.__tavelo.event(name, payload)`.
export function webkitTransport(host: BridgeHost, handler: Handler, dispatch: EventDispatch): Transport {
  // Installed at once: the core may send events before any page listens.
  host.__tavelo = { event: dispatch };
  return {
    async call(cmd, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage(JSON.stringify({ cmd, args }));
      } catch (reason) {
        // The only rejection the handler gives is the core's reply to a failed command.
        // eslint-disable-next-line @typescript-eslint/only-throw-error -- the bridge's contract for a failed command
        throw new CommandFailure(failureText(reason));
      }
      if (typeof reply === 'string') return JSON.parse(reply) as unknown;
      const kinded = kindedFailureOf(reply);
      // eslint-disable-next-line @typescript-eslint/only-throw-error -- the bridge's contract for a failed command
      if (kinded) throw kinded;
      const byteReply = byteReplyOf(reply);
      if (byteReply !== null) {
        if (!host.fetch) throw new Error('No way to receive a byte reply');
        return fetchByteArray(host.fetch.bind(host), byteReply);
      }
      return reply ?? null;
    },
    async connect() {},
  };
}
