import { useEffect, useState } from 'react';
import { invoke, listen } from '../../bridge';

const show = (value: unknown) => JSON.stringify(value);
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Test page of the transports: proves a call, an event and an error make the round trip.
export function ProbePage() {
  const [reply, setReply] = useState('');
  const [event, setEvent] = useState('');
  const [error, setError] = useState('');

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    void (async () => {
      try {
        // Listen first, so an event emitted after the reply is shown cannot be missed.
        const stop = await listen<unknown>('test-event', (payload) => setEvent(show(payload)));
        if (gone) stop();
        else unlisten = stop;
        const status = await invoke('get_transcription_status');
        if (!gone) setReply(show(status));
      } catch (e) {
        if (!gone) setError(messageOf(e));
      }
    })();
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const emit = () => {
    invoke('__test_emit', { event: 'test-event', payload: { hello: 'world' } }).catch((e) => setError(messageOf(e)));
  };

  return (
    <main>
      <h1>Tavelo</h1>
      <pre id="reply">{reply}</pre>
      <pre id="event">{event}</pre>
      <p id="error">{error}</p>
      <button id="emit" type="button" onClick={emit}>
        Emit
      </button>
    </main>
  );
}
