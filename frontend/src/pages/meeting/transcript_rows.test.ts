import { describe, expect, it } from 'vitest';
import { type MarkerType, type StatusMarker, transcriptRows } from './transcript_rows';

interface Segment {
  id: string;
  audio_start_time?: number | null;
}

// What reaches the panel, in the order it arrives: a segment's text (by where it starts in the recording) or
// a pause, resume or stop with the recording time the core gave it.
type Arrival = number | [MarkerType, number | null];

// Plays the arrivals as the panel sees them (the live list kept in the recording's order, markers in the
// order made) and shows the rows as text: segments by start time, markers by type.
function shown(arrivals: Arrival[]): string {
  const segments: Segment[] = [];
  const markers: StatusMarker[] = [];
  let rows = '';
  for (const arrival of arrivals) {
    if (typeof arrival === 'number') {
      segments.push({ id: `s${arrival}`, audio_start_time: arrival });
      segments.sort((a, b) => (a.audio_start_time ?? 0) - (b.audio_start_time ?? 0));
    } else {
      markers.push({ id: `m${markers.length}`, type: arrival[0], time: arrival[1] });
    }
    rows = transcriptRows(segments, markers)
      .map((row) => (row.kind === 'segment' ? String(row.segment.audio_start_time) : row.marker.type))
      .join(' ');
  }
  return rows;
}

describe('markers among segments', () => {
  const kCases: Array<[string, Arrival[], string]> = [
    [
      'segments that arrive on time',
      [1, 3, ['paused', 5], ['resumed', 5], 6, ['stopped', 9]],
      '1 3 paused resumed 6 stopped',
    ],
    [
      'a segment spoken before the pause whose text arrives after it',
      [1, ['paused', 5], 3, ['resumed', 5], 6],
      '1 3 paused resumed 6',
    ],
    ['segments whose texts arrive during the pause', [['paused', 5], 1, 3, 4.5], '1 3 4.5 paused'],
    [
      'texts still arriving after the resume and the stop',
      [1, ['paused', 5], ['resumed', 5], 7, 3, ['stopped', 9], 8.5],
      '1 3 paused resumed 7 8.5 stopped',
    ],
    [
      'a segment after the resume that arrives before the resume does',
      [['paused', 5], 5.2, ['resumed', 5]],
      'paused resumed 5.2',
    ],
    ['a segment starting at the very moment of the resume', [['paused', 5], ['resumed', 5], 5], 'paused resumed 5'],
    [
      'two pauses',
      [1, ['paused', 2], ['resumed', 2], 3, ['paused', 4], ['resumed', 4], 1.5, 3.5],
      '1 1.5 paused resumed 3 3.5 paused resumed',
    ],
    ['a change of unknown time, after every segment', [1, ['paused', null], 3], '1 3 paused'],
    [
      'a resume read a little early keeps its place after the pause',
      [1, ['paused', 5], ['resumed', 4.9], 4.95, 6],
      '1 4.95 paused resumed 6',
    ],
  ];
  it.each(kCases)('%s', (_, arrivals, expected) => {
    expect(shown(arrivals)).toBe(expected);
  });

  it('keeps a segment without a start time where the list has it', () => {
    const segments: Segment[] = [
      { id: 'a', audio_start_time: 1 },
      { id: 'b', audio_start_time: null },
      { id: 'c', audio_start_time: 6 },
    ];
    const rows = transcriptRows(segments, [{ id: 'p', type: 'paused', time: 5 }]);
    expect(rows.map((r) => (r.kind === 'segment' ? r.segment.id : r.marker.id))).toEqual(['a', 'b', 'p', 'c']);
  });
});
