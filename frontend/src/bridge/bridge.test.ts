import { describe, expect, it, vi } from 'vitest';
import { createBridge } from './bridge';
import { type BridgeHost, CommandFailure, type EventSourceLike } from './transport';

function webkitHost(postMessage: (message: string) => Promise<unknown>, protocol = 'tavelo:'): BridgeHost {
  return { webkit: { messageHandlers: { tavelo: { postMessage } } }, location: { protocol } };
}

function jsonResponse(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

class FakeEventSource implements EventSourceLike {
  static made: FakeEventSource[] = [];
  readyState = 0;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: string }) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  constructor(readonly url: string) {
    FakeEventSource.made.push(this);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  refuse() {
    this.readyState = 2;
    this.onerror?.({});
  }
  send(data: unknown) {
    this.onmessage?.({ data: JSON.stringify(data) });
  }
  close() {
    this.readyState = 2;
  }
}

function httpHost(fetch: BridgeHost['fetch']): BridgeHost {
  FakeEventSource.made = [];
  return { location: { protocol: 'http:' }, fetch, EventSource: FakeEventSource };
}

describe('transport choice', () => {
  it.each([
    { name: 'webkit handler on the app scheme', webkit: true, protocol: 'tavelo:', expect: 'webkit' },
    { name: 'webkit handler wins over http', webkit: true, protocol: 'http:', expect: 'webkit' },
    { name: 'plain http without handler', webkit: false, protocol: 'http:', expect: 'http' },
    { name: 'neither', webkit: false, protocol: 'file:', expect: 'none' },
  ])('$name', async ({ webkit, protocol, expect: want }) => {
    const postMessage = vi.fn(async () => '1');
    const fetch = vi.fn(async () => jsonResponse({ ok: 2 }));
    const host: BridgeHost = { location: { protocol }, fetch, EventSource: FakeEventSource };
    if (webkit) host.webkit = { messageHandlers: { tavelo: { postMessage } } };
    const call = createBridge(host).invoke<number>('get_transcription_status');
    if (want === 'none') {
      await expect(call).rejects.toThrow('No connection to the core');
    } else {
      await expect(call).resolves.toBe(want === 'webkit' ? 1 : 2);
    }
    expect(postMessage).toHaveBeenCalledTimes(want === 'webkit' ? 1 : 0);
    expect(fetch).toHaveBeenCalledTimes(want === 'http' ? 1 : 0);
  });
});

describe('webkit transport', () => {
  it('sends {cmd,args} as JSON text and parses the JSON text reply', async () => {
    const postMessage = vi.fn(async (_message: string) => '{"chunks_in_queue":0,"is_processing":false}');
    const bridge = createBridge(webkitHost(postMessage));
    await expect(bridge.invoke('get_transcription_status')).resolves.toEqual({
      chunks_in_queue: 0,
      is_processing: false,
    });
    await bridge.invoke('api_get_meeting', { meeting_id: 'a"b' });
    expect(postMessage.mock.calls.map((c) => JSON.parse(c[0]) as unknown)).toEqual([
      { cmd: 'get_transcription_status', args: {} },
      { cmd: 'api_get_meeting', args: { meeting_id: 'a"b' } },
    ]);
  });

  it.each([
    { name: 'Error', reason: new Error('Failed to get meeting: not found') },
    { name: 'DOMException-like', reason: { name: 'UnknownError', message: 'Failed to get meeting: not found' } },
    { name: 'bare text', reason: 'Failed to get meeting: not found' },
  ])('rejects with the core text as a plain string when the reply is an error ($name)', async ({ reason }) => {
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- WebKit's own rejection forms
    const bridge = createBridge(webkitHost(() => Promise.reject(reason)));
    const error = await bridge.invoke('api_get_meeting').catch((e: unknown) => e);
    expect(error).toBe('Failed to get meeting: not found');
  });

  it('rejects with an Error when the reply cannot be read', async () => {
    const bridge = createBridge(webkitHost(async () => '{not json'));
    await expect(bridge.invoke('api_get_meeting')).rejects.toBeInstanceOf(Error);
  });

  it('fetches a byte reply from its address piece by piece until its size and gives the array of numbers', async () => {
    const address = 'tavelo://main/__byte-reply/0123abcd';
    const pieces = [new Uint8Array([0, 1]), new Uint8Array([127]), new Uint8Array([255])];
    const fetch = vi.fn(async () => new Response(pieces.shift()));
    const host = { ...webkitHost(async () => ({ byteReply: address, size: 4 })), fetch };
    await expect(createBridge(host).invoke('read_audio_file', { filePath: 'a.wav' })).resolves.toEqual([
      0, 1, 127, 255,
    ]);
    expect(fetch.mock.calls).toEqual([
      [address, { cache: 'no-store' }],
      [address, { cache: 'no-store' }],
      [address, { cache: 'no-store' }],
    ]);
  });

  it('fetches an empty byte reply once, so that the core lets it go', async () => {
    const fetch = vi.fn(async () => new Response(new Uint8Array([])));
    const host = { ...webkitHost(async () => ({ byteReply: 'tavelo://main/__byte-reply/x', size: 0 })), fetch };
    await expect(createBridge(host).invoke('read_audio_file')).resolves.toEqual([]);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'refused address', fetch: async () => new Response('', { status: 404 }), text: 'HTTP 404' },
    {
      name: 'broken transfer',
      fetch: () => Promise.reject(new TypeError('the file became shorter while it was read')),
      text: 'the file became shorter while it was read',
    },
    {
      name: 'an empty piece short of the size',
      fetch: async () => new Response(''),
      text: 'the reply does not have its size',
    },
    {
      name: 'more bytes than the size',
      fetch: async () => new Response(new Uint8Array(5)),
      text: 'the reply does not have its size',
    },
  ])('rejects a byte reply that cannot be received with a text ($name)', async ({ fetch, text }) => {
    const host = { ...webkitHost(async () => ({ byteReply: 'tavelo://main/__byte-reply/x', size: 4 })), fetch };
    const error = await createBridge(host)
      .invoke('read_audio_file')
      .catch((e: unknown) => e);
    expect(error).toBe('Failed to receive the reply: ' + text);
  });

  it('delivers events from window.__tavelo.event to listeners until unlisten', async () => {
    const host = webkitHost(async () => 'null');
    const bridge = createBridge(host);
    // The hook exists before anyone listens.
    expect(typeof host.__tavelo?.event).toBe('function');
    const seen: unknown[] = [];
    const other: unknown[] = [];
    const unlisten = await bridge.listen('recording-started', (p) => seen.push(p));
    await bridge.listen('recording-stopped', (p) => other.push(p));
    host.__tavelo!.event('recording-started', { id: 1 });
    unlisten();
    unlisten();
    host.__tavelo!.event('recording-started', { id: 2 });
    host.__tavelo!.event('recording-stopped', null);
    expect(seen).toEqual([{ id: 1 }]);
    expect(other).toEqual([null]);
  });

  it('keeps dispatching when one listener throws', async () => {
    const host = webkitHost(async () => 'null');
    const bridge = createBridge(host);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    await bridge.listen('e', () => {
      throw new Error('boom');
    });
    await bridge.listen('e', (p) => seen.push(p));
    host.__tavelo!.event('e', 7);
    expect(seen).toEqual([7]);
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
  });
});

describe('a failure with its kind', () => {
  const text = 'Failed to start recording: No space left on device';
  it.each([
    { name: 'webkit', host: () => webkitHost(async () => ({ failure: text, kind: 'disk_full' })) },
    { name: 'http', host: () => httpHost(vi.fn(async () => jsonResponse({ err: text, kind: 'disk_full' }))) },
  ])('reaches invokeWithKind with its kind and invoke as the plain text ($name)', async ({ host }) => {
    const bridge = createBridge(host());
    expect(await bridge.invokeWithKind('start_recording').catch((e: unknown) => e)).toEqual(
      new CommandFailure(text, 'disk_full'),
    );
    expect(await bridge.invoke('start_recording').catch((e: unknown) => e)).toBe(text);
  });
  it('is a failure without a kind when the core gives none', async () => {
    const bridge = createBridge(webkitHost(() => Promise.reject(new Error(text))));
    expect(await bridge.invokeWithKind('start_recording').catch((e: unknown) => e)).toEqual(
      new CommandFailure(text, null),
    );
  });
});

describe('http transport', () => {
  it('posts the args to /ipc/<cmd> with the session cookie', async () => {
    const fetch = vi.fn(async (_url: string | URL | Request, _init?: RequestInit) => jsonResponse({ ok: null }));
    const bridge = createBridge(httpHost(fetch));
    await bridge.invoke('get_transcription_status');
    await bridge.invoke('a/b c', { x: 1 });
    expect(fetch.mock.calls.map(([url, init]) => [url, init?.method, init?.body, init?.credentials])).toEqual([
      ['/ipc/get_transcription_status', 'POST', '{}', 'same-origin'],
      ['/ipc/a%2Fb%20c', 'POST', '{"x":1}', 'same-origin'],
    ]);
    expect(new Headers(fetch.mock.calls[0][1]?.headers).get('Content-Type')).toBe('application/json');
  });

  it.each([
    { name: 'value', response: jsonResponse({ ok: { a: [1] } }), value: { a: [1] } },
    { name: 'null value', response: jsonResponse({ ok: null }), value: null },
    { name: 'false value', response: jsonResponse({ ok: false }), value: false },
    {
      name: 'core error',
      response: jsonResponse({ err: 'Failed to save: disk full' }),
      error: 'Failed to save: disk full',
      kind: 'text',
    },
    { name: 'empty core error', response: jsonResponse({ err: '' }), error: '', kind: 'text' },
    { name: 'forbidden', response: new Response('no', { status: 403 }), error: 'HTTP 403' },
    { name: 'server error', response: jsonResponse({ ok: 1 }, 500), error: 'HTTP 500' },
    { name: 'neither ok nor err', response: jsonResponse({ value: 1 }), error: 'Malformed reply from the core' },
  ])('decodes the reply: $name', async ({ response, value, error, kind }) => {
    const bridge = createBridge(httpHost(async () => response));
    const outcome = await bridge.invoke('cmd').then(
      (v) => ({ value: v }),
      (e: unknown) => ({ error: e }),
    );
    if (error === undefined) {
      expect(outcome).toEqual({ value });
    } else if (kind === 'text') {
      // A failed command: the core's own text, not an Error.
      expect(outcome).toEqual({ error });
    } else {
      expect('error' in outcome && outcome.error).toBeInstanceOf(Error);
      expect((outcome as { error: Error }).error.message).toBe(error);
    }
  });

  it('opens one event stream on the first listen and routes messages by event name', async () => {
    const bridge = createBridge(httpHost(async () => jsonResponse({ ok: null })));
    expect(FakeEventSource.made).toHaveLength(0);

    const a: unknown[] = [];
    const b: unknown[] = [];
    let resolved = false;
    const first = bridge.listen('a', (p) => a.push(p)).then((u) => ((resolved = true), u));
    const second = bridge.listen('b', (p) => b.push(p));
    expect(FakeEventSource.made.map((s) => s.url)).toEqual(['/events']);
    await Promise.resolve();
    expect(resolved).toBe(false);

    const stream = FakeEventSource.made[0];
    stream.open();
    const unlistenA = await first;
    await second;
    stream.send({ event: 'a', payload: { hello: 'world' } });
    stream.send({ event: 'b', payload: 3 });
    unlistenA();
    stream.send({ event: 'a', payload: 'late' });
    expect(a).toEqual([{ hello: 'world' }]);
    expect(b).toEqual([3]);
    expect(FakeEventSource.made).toHaveLength(1);
  });

  it('rejects listen when the event stream is refused, and retries on the next listen', async () => {
    const bridge = createBridge(httpHost(async () => jsonResponse({ ok: null })));
    const seen: unknown[] = [];
    const refused = bridge.listen('a', (p) => seen.push(p));
    FakeEventSource.made[0].refuse();
    await expect(refused).rejects.toThrow('Event stream refused');

    const again = bridge.listen('a', (p) => seen.push(p));
    expect(FakeEventSource.made).toHaveLength(2);
    FakeEventSource.made[1].open();
    await again;
    FakeEventSource.made[1].send({ event: 'a', payload: 1 });
    // The refused listener was dropped; only the second one hears the event.
    expect(seen).toEqual([1]);
  });
});
