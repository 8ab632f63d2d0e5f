import { type BridgeHost, type EventDispatch, type Transport, failureText } from './transport';

type Handler = { postMessage(message: string): Promise<unknown> };

// A byte reply (a file the page asked for) arrives as the address of its bytes on the app's scheme: an
// object, where every other reply is a JSON text. The address serves once.
function byteReplyAddress(reply: unknown): string | null {
  if (reply === null || typeof reply !== 'object') return null;
  const address = (reply as { byteReply?: unknown }).byteReply;
  return typeof address === 'string' ? address : null;
}

// The bytes as the array of numbers 0 to 255 a byte reply is on every transport. A transfer that breaks
// off (the file changed or could not be read) fails like a command, with a text.
async function fetchByteArray(fetchBytes: typeof fetch, address: string): Promise<number[]> {
  let buffer: ArrayBuffer;
  try {
    const response = await fetchBytes(address, { cache: 'no-store' });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    buffer = await response.arrayBuffer();
  } catch (reason) {
    // eslint-disable-next-line @typescript-eslint/only-throw-error -- the pages' contract for a failed command
    throw 'Failed to receive the reply: ' + failureText(reason);
  }
  // Filled by index into an array of its final length: several times faster than Array.from for
  // a file of some hundred megabytes.
  const bytes = new Uint8Array(buffer);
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
        // eslint-disable-next-line @typescript-eslint/only-throw-error -- the pages' contract for a failed command
        throw failureText(reason);
      }
      if (typeof reply === 'string') return JSON.parse(reply) as unknown;
      const address = byteReplyAddress(reply);
      if (address !== null) {
        if (!host.fetch) throw new Error('No way to receive a byte reply');
        return fetchByteArray(host.fetch.bind(host), address);
      }
      return reply ?? null;
    },
    async connect() {},
  };
}
