import { httpTransport } from './http_transport';
import { type BridgeHost, CommandFailure, type EventDispatch, type Transport } from './transport';
import { webkitTransport } from './webkit_transport';

// Untyped at this level (any name reaches the core); pages use the typed `invoke` of ./index.
export interface Bridge {
  // A failed command rejects with the core's text, a plain string.
  invoke: <T = unknown>(cmd: string, args?: object) => Promise<T>;
  // A failed command rejects with a CommandFailure: the text and the kind the core gives beside it.
  invokeWithKind: <T = unknown>(cmd: string, args?: object) => Promise<T>;
  listen: <T = unknown>(event: string, cb: (payload: T) => void) => Promise<() => void>;
}

// WebKit's message handler wins: the desktop window is the product. Plain http means the
// loopback server (or the dev server in front of it).
export function pickTransport(host: BridgeHost, dispatch: EventDispatch): Transport | null {
  const handler = host.webkit?.messageHandlers?.tavelo;
  if (handler) return webkitTransport(host, handler, dispatch);
  if (host.location?.protocol === 'http:' && host.fetch && host.EventSource) {
    return httpTransport({ fetch: host.fetch.bind(host), EventSource: host.EventSource }, dispatch);
  }
  return null;
}

export function createBridge(host: BridgeHost): Bridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  const dispatch: EventDispatch = (event, payload) => {
    for (const cb of [...(listeners.get(event) ?? [])]) {
      try {
        cb(payload);
      } catch (error) {
        console.error(`[bridge] listener for ${event} failed`, error);
      }
    }
  };

  const transport = pickTransport(host, dispatch);
  const chosen = (): Transport => {
    if (!transport) throw new Error('No connection to the core');
    return transport;
  };

  return {
    invoke: async <T>(cmd: string, args?: object): Promise<T> => {
      try {
        return (await chosen().call(cmd, args ?? {})) as T;
      } catch (reason) {
        throw reason instanceof CommandFailure ? reason.text : reason;
      }
    },

    invokeWithKind: async <T>(cmd: string, args?: object): Promise<T> => {
      try {
        return (await chosen().call(cmd, args ?? {})) as T;
      } catch (reason) {
        throw typeof reason === 'string' ? new CommandFailure(reason) : reason;
      }
    },

    listen: async <T>(event: string, cb: (payload: T) => void): Promise<() => void> => {
      const current = chosen();
      // Each call gets its own entry, so the same function listening twice unlistens once.
      const entry = (payload: unknown) => cb(payload as T);
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(entry);
      try {
        await current.connect();
      } catch (error) {
        set.delete(entry);
        throw error;
      }
      return () => {
        const live = listeners.get(event);
        live?.delete(entry);
        if (live?.size === 0) listeners.delete(event);
      };
    },
  };
}
