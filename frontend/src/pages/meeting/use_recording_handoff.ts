import { useCallback, useEffect, useState } from 'react';
import type { RecordingSession } from '../../state/recording_session';

// The recording's page hands its title and the chosen candidate and vacancy to the save.
export function useRecordingHandoff(session: RecordingSession, ownsRecording: boolean, title: string) {
  useEffect(() => {
    if (ownsRecording) session.setTitle(title);
  }, [ownsRecording, title, session]);
  const [recruitment, setRecruitment] = useState<[string | null, string | null]>([null, null]);
  const onSelection = useCallback(
    (candidateId: string | null, vacancyId: string | null) => setRecruitment([candidateId, vacancyId]),
    [],
  );
  useEffect(() => {
    if (ownsRecording) session.setRecruitment(...recruitment);
  }, [ownsRecording, recruitment, session]);
  return onSelection;
}
