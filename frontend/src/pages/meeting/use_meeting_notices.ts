import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { useCoreEvent } from '../../bridge/core_events';
import { isMessageKey } from '../../i18n/dictionary';
import { useTranslations } from '../../i18n/locale_provider';
import { deviceReturnNotice, type DeviceReturned, type GoesOnWith } from './device_return_notice';
import type { LaneInfo } from './lane_notice_strip';
import {
  gapsWith,
  laneHasSound,
  laneWentQuiet,
  quietLanesFrom,
  type LaneQuiet,
  type QuietLanes,
} from './lane_quiet_notice';
import type { Overlay } from './meeting_error_overlay';

interface RecordingError {
  deviceType?: string | null;
  errorCode?: string;
  i18nKey?: string;
  fallbackMessage?: string;
}

interface TranscriptionError {
  error?: string;
  errorCode?: string;
  i18nKey?: string;
  fallbackMessage?: string;
  actionable?: boolean;
}

const kStartNotReady = 'TRANSCRIPTION_MODEL_NOT_READY';

// What the page has to tell: an error card, or the transcription setup dialog with its message.
export function useMeetingNotices() {
  const t = useTranslations();
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  // The setup dialog's message; null while the dialog is closed.
  const [modelSelectorMessage, setModelSelectorMessage] = useState<string | null>(null);

  // A problem the core met while recording (a device gone, a failed write); shown until dismissed or the
  // next recording starts.
  const [recordingProblem, setRecordingProblem] = useState<string | null>(null);
  // The stream it came from: "Microphone", "System", or null when none did (a failed write).
  const [problemLane, setProblemLane] = useState<string | null>(null);
  const [problemGoesOnWith, setProblemGoesOnWith] = useState<GoesOnWith>(null);
  // Lanes that bring no sound now (muted, suspended, silent); each cleared when its sound is back.
  const [quietLanes, setQuietLanes] = useState<QuietLanes>({});
  // Stretches a lane lost, told after them; kept until dismissed or the next recording starts.
  const [gaps, setGaps] = useState<LaneQuiet[]>([]);
  // A handled change: the lane records again, or from another output; news, not a fault.
  const [info, setInfo] = useState<LaneInfo | null>(null);
  // A page mounted during a recording takes the lanes' present state and the stretches told so far from
  // the core; a quiet or sound event heard before the answer is newer than it.
  const heardQuiet = useRef(false);
  useEffect(() => {
    let mounted = true;
    invoke('get_recording_state')
      .then((core) => {
        if (!mounted || !core.is_recording) return;
        if (!heardQuiet.current) setQuietLanes(quietLanesFrom(core.quiet_lanes));
        setGaps((heard) => gapsWith(core.lane_gaps ?? [], heard));
      })
      .catch((error: unknown) => console.error('Failed to read the lanes of the recording:', error));
    return () => {
      mounted = false;
    };
  }, []);

  // The dictionary's words for the core's key, else the core's own text.
  const wordsFor = (payload: { i18nKey?: string; fallbackMessage?: string; error?: string } | null) => {
    const key = payload?.i18nKey ?? '';
    const known = isMessageKey(key) ? t(key) : key;
    return known && known !== key ? known : (payload?.fallbackMessage ?? payload?.error ?? '');
  };

  useCoreEvent<RecordingError>('recording-error', (payload) => {
    setRecordingProblem(wordsFor(payload));
    setProblemLane(payload?.deviceType ?? null);
    setProblemGoesOnWith(null);
  });
  const showDeviceNotice = (payload: DeviceReturned | null) => {
    const notice = deviceReturnNotice(payload);
    if (notice.kind === 'info') {
      setInfo({ lane: notice.lane, text: t(notice.key, notice.values) });
      // The lane the problem was about records again: the problem is over.
      if (notice.lane === problemLane) setRecordingProblem(null);
      return;
    }
    setRecordingProblem(t(notice.key, notice.values));
    setProblemLane(notice.lane);
    setProblemGoesOnWith(notice.goesOnWith);
  };
  useCoreEvent<DeviceReturned>('recording-device-returned', showDeviceNotice);
  useCoreEvent<DeviceReturned>('recording-device-switched', showDeviceNotice);
  useCoreEvent('recording-started', () => {
    setRecordingProblem(null);
    setQuietLanes({});
    setGaps([]);
    setInfo(null);
  });

  useCoreEvent<LaneQuiet>('recording-lane-quiet', (payload) => {
    heardQuiet.current = true;
    setQuietLanes((lanes) => laneWentQuiet(lanes, payload));
  });
  useCoreEvent<LaneQuiet>('recording-lane-sound', (payload) => {
    heardQuiet.current = true;
    setQuietLanes((lanes) => laneHasSound(lanes, payload));
  });
  useCoreEvent<LaneQuiet>('recording-lane-gap', (payload) => {
    if (payload) setGaps((known) => [...known, payload]);
  });
  useCoreEvent('recording-stopped', () => setQuietLanes({}));

  useCoreEvent<TranscriptionError>('transcription-error', (payload) => {
    // A start refused for its speech runtime is said by the start's own refusal on the page.
    if (payload?.errorCode === kStartNotReady && !payload.actionable) return;
    const message = wordsFor(payload);
    // A segment that failed leaves the recording running: a warning, not "recording stopped".
    if (payload?.actionable) setModelSelectorMessage(message);
    else setOverlay({ title: t('meeting.transcriptionWarning'), message });
  });

  const dismissOverlay = useCallback(() => setOverlay(null), []);
  const closeModelSelector = useCallback(() => setModelSelectorMessage(null), []);
  const dismissRecordingProblem = useCallback(() => {
    setRecordingProblem(null);
    setGaps([]);
  }, []);
  const dismissInfo = useCallback(() => setInfo(null), []);
  return {
    overlay,
    showOverlay: setOverlay,
    dismissOverlay,
    modelSelectorMessage,
    closeModelSelector,
    recordingProblem,
    problemLane,
    problemGoesOnWith,
    dismissRecordingProblem,
    quietLanes,
    gaps,
    info,
    dismissInfo,
  };
}
