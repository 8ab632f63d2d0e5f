import type { RecoveredRecordingNotice } from '../bridge/commands';
import type { MessageKey } from '../i18n/message_keys';
import type { TextFunction } from '../i18n/translate';
import { lostAudioSeconds, recoveredAudioLength } from './recovered_audio_length';

// What the notice of a recovered recording says: what was saved, then what of its audio was lost, if any;
// for one that waits for disk space, what reached the interview and that the rest follows.
export function recoveredNoticeDescription(
  t: TextFunction<MessageKey<'toasts'>>,
  recovered: RecoveredRecordingNotice,
): string {
  const name = recovered.meeting_name ?? recovered.folder_path;
  if (recovered.waiting) return t('recordingWaitsForSpace', { name, segments: recovered.segments });
  const length = recoveredAudioLength(recovered.audio_seconds);
  const saved =
    length.unit === 'seconds'
      ? t('recordingRecoveredDescriptionSeconds', { name, seconds: length.seconds, segments: recovered.segments })
      : t('recordingRecoveredDescription', { name, minutes: length.minutes, segments: recovered.segments });
  const lost = lostAudioSeconds(recovered.lost_seconds);
  return lost > 0 ? `${saved}. ${t('recordingRecoveredLost', { seconds: lost })}` : saved;
}
