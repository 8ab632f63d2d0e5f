// What the pages know about the on-device speech models: the records the core lists, the page's own
// status form, display names, sizes and the Whisper description line.
import type { TextFunction } from '../i18n/translate';
import type { MessageKey } from '../i18n/message_keys';

export type CoreModelStatus =
  | 'Available'
  | 'Missing'
  | { Downloading: { progress: number } | number }
  | { Error: string }
  | { Corrupted: { file_size: number; expected_min_size: number } };

export interface CoreModelRecord {
  name: string;
  size_mb: number;
  speed: string;
  accuracy?: string;
  description?: string;
  status: CoreModelStatus;
  path?: string;
  quantization?: string;
}

export type ModelStatus =
  | { kind: 'Available' }
  | { kind: 'Missing' }
  | { kind: 'Downloading'; percent: number }
  | { kind: 'Error'; message: string }
  | { kind: 'Corrupted' };

export function pageStatus(status: CoreModelStatus): ModelStatus {
  if (status === 'Available') return { kind: 'Available' };
  if (status === 'Missing' || typeof status !== 'object' || status === null) return { kind: 'Missing' };
  if ('Downloading' in status) {
    const d = status.Downloading;
    return { kind: 'Downloading', percent: typeof d === 'number' ? d : (d?.progress ?? 0) };
  }
  if ('Error' in status) return { kind: 'Error', message: String(status.Error) };
  if ('Corrupted' in status) return { kind: 'Corrupted' };
  return { kind: 'Missing' };
}

export function formatModelSize(mb: number): string {
  return mb >= 1000 ? `${(mb / 1000).toFixed(1)}GB` : `${mb}MB`;
}

// Each Basic row is named after the model it downloads.
const kWhisperBasic: Record<string, string> = { base: 'Base', small: 'Small', 'large-v3-turbo': 'Large' };
export const kWhisperBasicOrder = ['base', 'small', 'large-v3-turbo'];
export const kWhisperRecommended = 'base';

export function whisperDisplayName(name: string): string {
  return kWhisperBasic[name] ?? `Whisper ${name}`;
}

export function isWhisperBasic(name: string): boolean {
  return name in kWhisperBasic;
}

// Basic rows in their fixed order, Advanced rows in the core's order.
export function groupWhisperModels<T>(models: T[], nameOf: (m: T) => string): { basic: T[]; advanced: T[] } {
  const basic = kWhisperBasicOrder.flatMap((n) => models.filter((m) => nameOf(m) === n));
  return { basic, advanced: models.filter((m) => !isWhisperBasic(nameOf(m))) };
}

const kSpeedKeys: Record<string, MessageKey> = {
  'Very Fast': 'models.speedRealTime',
  Fast: 'models.speedFast',
  Medium: 'models.speedModerate',
  Slow: 'models.speedSlow',
};

export function describeWhisperModel(t: TextFunction, name: string, speed: string, accuracy?: string): string {
  const speedText = kSpeedKeys[speed] ? t(kSpeedKeys[speed]) : '';
  const base = name.replace(/-q[45]_0$/, '');
  const qualityKey: Record<string, MessageKey> = {
    'large-v3': 'models.qualityHighest',
    'large-v3-turbo': 'models.qualityBestWithSpeed',
    medium: accuracy === 'High' ? 'models.qualityProfessional' : 'models.qualityBalanced',
    small: 'models.qualityGood',
    base: 'models.qualityBalanced',
    tiny: 'models.qualityFastest',
  };
  let quality = qualityKey[base] ? t(qualityKey[base]) : '';
  if (name.includes('-q')) {
    if (name.includes('-q5_0')) quality += `, ${t('models.optimized')}`;
    else if (name.includes('-q4_0')) quality += `, ${t('models.ultraFast')}`;
  }
  return `${speedText} • ${quality}`;
}

export function speedDots(speed: string, engine: 'whisper' | 'parakeet'): number {
  const plain = speed.replace(/\s*\([^)]*\)\s*$/, '');
  if (plain === 'Ultra Fast' && engine === 'parakeet') return 4;
  if (plain === 'Very Fast') return 4;
  if (plain === 'Fast') return 3;
  if (plain === 'Slow') return 1;
  return 2;
}

export interface ParakeetModelInfo {
  friendlyName: string;
  tagline: string;
  recommended?: boolean;
}

export const PARAKEET_MODEL_INFO: Record<string, ParakeetModelInfo> = {
  'parakeet-tdt-0.6b-v3-int8': {
    friendlyName: 'Lightning',
    tagline: 'Real time, best for speed, great accuracy',
    recommended: true,
  },
  'parakeet-tdt-0.6b-v2-int8': { friendlyName: 'Compact', tagline: 'Real time, smaller size' },
};

export function getParakeetModelInfo(name: string): ParakeetModelInfo | undefined {
  return Object.hasOwn(PARAKEET_MODEL_INFO, name) ? PARAKEET_MODEL_INFO[name] : undefined;
}

export function getParakeetDisplayName(name: string): string {
  return getParakeetModelInfo(name)?.friendlyName ?? name;
}
