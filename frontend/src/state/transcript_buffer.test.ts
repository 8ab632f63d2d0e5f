import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TranscriptBuffer, cleanTranscriptText, copyText, timeLabel } from './transcript_buffer';

function buffer() {
  return new TranscriptBuffer({
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as never),
    log: { log: () => {} },
  });
}
const update = (sequence_id: number, chunk_start_time: number, text = `s${sequence_id}`) => ({
  text,
  timestamp: '10:00:00',
  sequence_id,
  chunk_start_time,
  audio_start_time: chunk_start_time,
  audio_end_time: chunk_start_time + 1,
  duration: 1,
});
const texts = (b: TranscriptBuffer) => b.segments.map((s) => s.text);

describe('live transcript buffer', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000 }));
  afterEach(() => vi.useRealTimers());

  it('merges a burst once, drops repeats and keeps the recording order', async () => {
    const b = buffer();
    const changes = vi.fn();
    b.subscribe(changes);
    b.receive(update(1, 0));
    b.receive(update(1, 0, 'again'));
    b.receive(update(3, 4));
    await vi.advanceTimersByTimeAsync(10);
    expect(texts(b)).toEqual(['s1', 's3']);
    expect(changes).toHaveBeenCalledTimes(1);
    b.receive(update(2, 2)); // earlier in the recording: in its place
    b.receive(update(3, 4, 'late repeat'));
    await vi.advanceTimersByTimeAsync(10);
    expect(texts(b)).toEqual(['s1', 's2', 's3']);
  });

  it('restores the history and continues it without repeats', async () => {
    const b = buffer();
    b.restore([
      {
        id: 'seg_5',
        text: 'one',
        audio_start_time: 1,
        audio_end_time: 2,
        duration: 1,
        display_time: '10:00:01',
        confidence: 0.9,
        sequence_id: 5,
      },
    ]);
    b.receive(update(5, 1, 'one again'));
    b.receive(update(6, 3, 'two'));
    await vi.advanceTimersByTimeAsync(10);
    expect(texts(b)).toEqual(['one', 'two']);
    expect(b.segments[0]).toMatchObject({ id: 'seg_5', timestamp: '10:00:01', chunk_start_time: 1, is_partial: false });
  });

  it('takes every buffered segment on the forced flush, also one from a clock set back', () => {
    const b = buffer();
    b.receive(update(1, 0));
    vi.setSystemTime(500);
    b.flush(false);
    expect(texts(b)).toEqual([]);
    b.flush(true);
    expect(texts(b)).toEqual(['s1']);
  });

  it('cleans the shown text', () => {
    const cases: Array<[string, string]> = [
      ['we we we agreed', 'we agreed'],
      ['yes yes yes', 'yes'],
      ['the the plan', 'the the plan'],
      ['Um, so uh we start', 'so we start'],
      ['go, go', 'go, go'],
      ['   ', '   '],
      ['hmm hm oh okay', 'okay'],
    ];
    for (const [raw, shown] of cases) expect(cleanTranscriptText(raw), raw).toBe(shown);
  });

  it('labels times and copies lines', () => {
    expect(timeLabel({ audio_start_time: 75.9, timestamp: 'x' })).toBe('01:15');
    expect(timeLabel({ audio_start_time: null })).toBe('00:00');
    expect(timeLabel({ timestamp: '10:00:01' })).toBe('10:00:01');
    expect(copyText([{ text: 'a', audio_start_time: 3661 }, { text: '' }])).toBe('[61:01] a\n[--:--] ');
  });
});
