// How long a recovered recording's audio is, as its notice says it: whole seconds under a minute
// ("0.5 min" reads badly), minutes to a tenth from a minute on.
export type RecoveredAudioLength = { unit: 'seconds'; seconds: number } | { unit: 'minutes'; minutes: number };

export function recoveredAudioLength(audioSeconds: number): RecoveredAudioLength {
  const seconds = Number.isFinite(audioSeconds) && audioSeconds > 0 ? audioSeconds : 0;
  if (Math.round(seconds) < 60) return { unit: 'seconds', seconds: Math.round(seconds) };
  return { unit: 'minutes', minutes: Math.round((seconds / 60) * 10) / 10 };
}

// Lost audio as the notice names it: whole seconds, and never 0 when something was lost.
export function lostAudioSeconds(lostSeconds: number | undefined): number {
  if (lostSeconds === undefined || !Number.isFinite(lostSeconds) || lostSeconds <= 0) return 0;
  return Math.max(1, Math.round(lostSeconds));
}
