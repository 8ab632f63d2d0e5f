// The transcript panel's rows: segments in the recording's order, and the pause, resume and stop markers
// at the point of the recording where they happened, however late a segment's text arrives.

export type MarkerType = 'paused' | 'resumed' | 'stopped';

export interface StatusMarker {
  id: string;
  type: MarkerType;
  // Seconds into the recording, the clock of a segment's audio_start_time; null when unknown.
  time: number | null;
}

export type TranscriptRow<S> = { kind: 'segment'; segment: S } | { kind: 'marker'; marker: StatusMarker };

// `segments` in the recording's order, `markers` in the order they were made. A marker stands before the
// first segment that starts at or after it; one of unknown time after every segment. Markers keep their own
// order even when a time read from a poll makes a later one look earlier.
export function transcriptRows<S extends { audio_start_time?: number | null }>(
  segments: readonly S[],
  markers: readonly StatusMarker[],
): Array<TranscriptRow<S>> {
  let floor = Number.NEGATIVE_INFINITY;
  const placed = markers.map((marker) => {
    floor = Math.max(floor, marker.time ?? Number.POSITIVE_INFINITY);
    return { marker, at: floor };
  });
  const rows: Array<TranscriptRow<S>> = [];
  let next = 0;
  for (const segment of segments) {
    const start = segment.audio_start_time;
    if (typeof start === 'number') {
      while (next < placed.length && placed[next].at <= start)
        rows.push({ kind: 'marker', marker: placed[next++].marker });
    }
    rows.push({ kind: 'segment', segment });
  }
  for (; next < placed.length; next++) rows.push({ kind: 'marker', marker: placed[next].marker });
  return rows;
}
