import { type BridgeHost, type EventDispatch, type Transport, failureText } from './transport';

type Handler = { postMessage(message: string): Promise<unknown> };

// Desktop window: calls go through the `tavelo` script message handler (its reply is JSON text);
// the core delivers events by calling `window.__tavelo.event(name, payload)`.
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
      return typeof reply === 'string' ? (JSON.parse(reply) as unknown) : (reply ?? null);
    },
    async connect() {},
  };
}
