import { describe, expect, it } from 'vitest';
import { recoveredAudioLength } from './recovered_audio_length';

describe('recovered audio length', () => {
  it.each([
    [0, { unit: 'seconds', seconds: 0 }],
    [-3, { unit: 'seconds', seconds: 0 }],
    [Number.NaN, { unit: 'seconds', seconds: 0 }],
    [29.6, { unit: 'seconds', seconds: 30 }],
    [59.4, { unit: 'seconds', seconds: 59 }],
    [59.6, { unit: 'minutes', minutes: 1 }],
    [90, { unit: 'minutes', minutes: 1.5 }],
    [3725, { unit: 'minutes', minutes: 62.1 }],
  ])('%s s is %j', (seconds, expected) => {
    expect(recoveredAudioLength(seconds)).toEqual(expected);
  });
});
