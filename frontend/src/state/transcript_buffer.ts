import type { TranscriptHistoryRow, TranscriptSegmentInput } from '../bridge/commands';

// The live transcript: segments from `transcript-update` are buffered for a moment, repeats dropped by
// `sequence_id`, and the list kept in recording order. Clock and timers are injected.

export interface TranscriptUpdate {
  text: string;
  timestamp: string;
  sequence_id: number;
  chunk_start_time?: number;
  is_partial?: boolean;
  confidence?: number;
  audio_start_time?: number;
  audio_end_time?: number;
  duration?: number;
}

// What the save sends back to the core, so one shape serves both.
export type LiveTranscriptSegment = TranscriptSegmentInput;

export type HistorySegment = TranscriptHistoryRow;

export interface BufferDeps {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  log: Pick<Console, 'log'>;
}

const kFlushDelayMs = 10;

export function segmentOrder(a: LiveTranscriptSegment, b: LiveTranscriptSegment): number {
  return (a.chunk_start_time ?? 0) - (b.chunk_start_time ?? 0) || (a.sequence_id ?? 0) - (b.sequence_id ?? 0);
}

export function fromHistory(h: HistorySegment): LiveTranscriptSegment {
  return {
    id: h.id,
    text: h.text,
    timestamp: h.display_time,
    sequence_id: h.sequence_id,
    chunk_start_time: h.audio_start_time,
    audio_start_time: h.audio_start_time,
    is_partial: false,
    confidence: h.confidence,
    audio_end_time: h.audio_end_time,
    duration: h.duration,
  };
}

export class TranscriptBuffer {
  private list: LiveTranscriptSegment[] = [];
  private pending = new Map<number, { receivedAt: number; segment: LiveTranscriptSegment }>();
  private timer: unknown = null;
  private counter = 0;
  private listeners = new Set<() => void>();

  constructor(private readonly deps: BufferDeps) {}

  get segments(): LiveTranscriptSegment[] {
    return this.list;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): LiveTranscriptSegment[] => this.list;

  receive(update: TranscriptUpdate): void {
    if (this.pending.has(update.sequence_id)) return;
    const receivedAt = this.deps.now();
    this.pending.set(update.sequence_id, {
      receivedAt,
      segment: {
        id: `${receivedAt}-${this.counter++}`,
        text: update.text,
        timestamp: update.timestamp,
        sequence_id: update.sequence_id,
        chunk_start_time: update.chunk_start_time,
        is_partial: update.is_partial,
        confidence: update.confidence,
        audio_start_time: update.audio_start_time,
        audio_end_time: update.audio_end_time,
        duration: update.duration,
      },
    });
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = this.deps.setTimeout(() => {
      this.timer = null;
      this.flush(false);
    }, kFlushDelayMs);
  }

  // The forced flush takes every buffered segment; the timed one leaves those received "in the future"
  // (a clock set back) for later.
  flush(force = true): void {
    const now = this.deps.now();
    const taken: LiveTranscriptSegment[] = [];
    for (const [seq, entry] of this.pending) {
      if (force || entry.receivedAt <= now) {
        taken.push(entry.segment);
        this.pending.delete(seq);
      }
    }
    if (force && this.timer !== null) {
      this.deps.clearTimeout(this.timer);
      this.timer = null;
    }
    if (taken.length === 0) return;
    const known = new Set(this.list.map((s) => s.sequence_id));
    const fresh = taken.sort(segmentOrder).filter((s) => s.sequence_id !== undefined && !known.has(s.sequence_id));
    if (fresh.length === 0) {
      this.deps.log.log('No unique transcripts to add - all were duplicates');
      return;
    }
    this.deps.log.log(`Adding ${fresh.length} of ${taken.length} received transcript segments`);
    this.set([...this.list, ...fresh].sort(segmentOrder));
  }

  // The core's history of the running recording, in the core's order.
  restore(history: HistorySegment[]): void {
    this.set(history.map(fromHistory));
  }

  set(list: LiveTranscriptSegment[]): void {
    this.list = list;
    for (const fn of [...this.listeners]) fn();
  }

  clear(): void {
    this.pending.clear();
    this.set([]);
  }

  dispose(): void {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
    this.pending.clear();
    this.listeners.clear();
  }
}

// "MM:SS" from whole seconds; minutes are not capped at 59.
export function clockText(seconds: number | null | undefined): string {
  const whole = Math.max(0, Math.floor(seconds ?? 0));
  return `${String(Math.floor(whole / 60)).padStart(2, '0')}:${String(whole % 60).padStart(2, '0')}`;
}

// The time tag of a row: the place in the recording when the segment has one, else its clock time.
export function timeLabel(segment: { audio_start_time?: number | null; timestamp?: string }): string {
  return 'audio_start_time' in segment ? clockText(segment.audio_start_time) : (segment.timestamp ?? '');
}

export function copyText(segments: Array<{ text: string; audio_start_time?: number | null }>): string {
  return segments
    .map((s) => `[${'audio_start_time' in s ? clockText(s.audio_start_time) : '--:--'}] ${s.text}`)
    .join('\n');
}

const kFillers = ['uh', 'um', 'er', 'ah', 'hmm', 'hm', 'eh', 'oh'];

// The shown text: stutters and fillers out; what is stored and copied stays raw.
export function cleanTranscriptText(text: string): string {
  if (!text.trim()) return text;
  const words = text.split(/\s+/).filter((w) => w !== '');
  const kept: string[] = [];
  for (let i = 0; i < words.length;) {
    const lower = words[i].toLowerCase();
    let run = 1;
    while (i + run < words.length && words[i + run].toLowerCase() === lower) run++;
    kept.push(words[i]);
    if ((words[i].length <= 2 && run >= 2) || (words[i].length > 2 && run >= 3)) i += run;
    else i += 1;
  }
  let out = kept.join(' ');
  for (const filler of kFillers) out = out.replace(new RegExp(`\\b${filler}\\b[,\\s]*`, 'gi'), ' ');
  return out.replace(/\s+/g, ' ').trim();
}
