import { describe, expect, it } from 'vitest';
import { getDictionary, loadDictionary, locales } from '../i18n/dictionary';
import { makeTextFunction } from '../i18n/translate';
import {
  describeWhisperModel,
  formatModelSize,
  getParakeetDisplayName,
  groupWhisperModels,
  pageStatus,
  speedDots,
  whisperDisplayName,
} from './model_catalog';

await Promise.all(locales.map(loadDictionary));

const t = makeTextFunction(getDictionary('en'), 'en', '');

describe('model catalogue helpers', () => {
  it.each([
    [1000, '1.0GB'],
    [999, '999MB'],
    [1420, '1.4GB'],
    [466, '466MB'],
    [172.42, '172.42MB'],
    [2870, '2.9GB'],
  ])('formats %s MB as %s', (mb, text) => expect(formatModelSize(mb)).toBe(text));

  it.each([
    ['medium-q5_0', 'Medium', 'High', 'Moderate • Professional quality, Optimized'],
    ['medium', 'Slow', 'Good', 'Slow • Balanced'],
    ['large-v3-turbo', 'Medium', 'High', 'Moderate • Best quality with good speed'],
    ['tiny-q4_0', 'Very Fast', 'Decent', 'Real-time • Fastest, Ultra fast'],
    ['base', 'Fast', 'Good', 'Fast • Balanced'],
    ['custom', 'Warp', 'Good', ' • '],
  ])('describes %s', (name, speed, accuracy, line) =>
    expect(describeWhisperModel(t, name, speed, accuracy)).toBe(line),
  );

  it.each([
    ['Ultra Fast (v3)', 'parakeet', 4],
    ['Fast (v2)', 'parakeet', 3],
    ['Ultra Fast', 'whisper', 2],
    ['Very Fast', 'whisper', 4],
    ['Slow', 'whisper', 1],
    ['Medium', 'whisper', 2],
  ] as const)('shows %s as %i dots in the %s manager', (speed, engine, dots) =>
    expect(speedDots(speed, engine)).toBe(dots),
  );

  it('reads every status the core sends', () => {
    expect(pageStatus('Available')).toEqual({ kind: 'Available' });
    expect(pageStatus('Missing')).toEqual({ kind: 'Missing' });
    expect(pageStatus({ Downloading: { progress: 42 } })).toEqual({ kind: 'Downloading', percent: 42 });
    expect(pageStatus({ Error: 'disk full' })).toEqual({ kind: 'Error', message: 'disk full' });
    expect(pageStatus({ Corrupted: { file_size: 1, expected_min_size: 2 } })).toEqual({ kind: 'Corrupted' });
  });

  it('puts the three basic Whisper models first in fixed order and keeps the core order for the rest', () => {
    const names = ['tiny', 'large-v3-turbo', 'small', 'medium', 'base', 'tiny-q5_0'];
    const { basic, advanced } = groupWhisperModels(names, (n) => n);
    expect(basic).toEqual(['base', 'small', 'large-v3-turbo']);
    expect(advanced).toEqual(['tiny', 'medium', 'tiny-q5_0']);
    // Each row names the model it downloads: the one shown as Small is the small model.
    expect(basic.map(whisperDisplayName)).toEqual(['Base', 'Small', 'Large']);
    expect(whisperDisplayName('tiny')).toBe('Whisper tiny');
  });

  it('names Parakeet models by the page table, else by their own name', () => {
    expect(getParakeetDisplayName('parakeet-tdt-0.6b-v3-int8')).toBe('Lightning');
    expect(getParakeetDisplayName('parakeet-tdt-0.6b-v2-int8')).toBe('Compact');
    expect(getParakeetDisplayName('toString')).toBe('toString');
  });
});
