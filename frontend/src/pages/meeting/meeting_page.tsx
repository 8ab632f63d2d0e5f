import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { analytics } from '../../analytics/analytics_provider';
import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { kNoMeetingId } from '../../state/meetings_store';
import { useSidebar } from '../../state/meetings_store_provider';
import { useRecordingSession, useSessionState } from '../../state/recording_session_provider';
import { InterviewArea } from './interview_area';
import { useMeetingAddress } from './meeting_address';
import { useMeetingAudioSetup } from './meeting_audio_setup';
import { MeetingBadges } from './meeting_badges';
import { MeetingErrorOverlay } from './meeting_error_overlay';
import { type LaneFault, LaneFaultNotice, LaneNoticeStrip, hasFault } from './lane_notice_strip';
import { MeetingHeader } from './meeting_header';
import { isBusy, isRecordingActive, isRecordingEnded, widgetMode } from './meeting_machine';
import { MeetingSettingsDialog } from './meeting_settings_dialog';
import { MeetingRecordingControl } from './recording_control';
import { TranscriptModelSelectorModal } from './transcript_model_selector_modal';
import { TranscriptPanel } from './transcript_panel';
import { useChatPanel } from './use_chat_panel';
import { useMeetingDetails } from './use_meeting_details';
import { useMeetingMachine } from './use_meeting_machine';
import { useMeetingNotices } from './use_meeting_notices';
import { useRecordingHandoff } from './use_recording_handoff';
import { useSaveProgress } from './use_save_progress';
import type { StartFailure } from '../../state/start_refusal';
import { useStartRecording } from './use_start_recording';
import { useTitleCommit } from './use_title_commit';
import { useViewRestart } from './use_view_restart';

export function MeetingPage() {
  const t = useTranslations();
  const { search, params, meetingId, setMeetingId, calendarEventId } = useMeetingAddress();
  const session = useRecordingSession();
  const sessionState = useSessionState();
  const live = useSyncExternalStore(session.buffer.subscribe, session.buffer.getSnapshot);
  const { setIsMeetingActive } = useSidebar();
  const notices = useMeetingNotices();
  const audio = useMeetingAudioSetup();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const realId = meetingId && meetingId !== kNoMeetingId ? meetingId : null;

  const {
    details,
    detailsLoading,
    isDraft,
    recordedWithoutSpeech,
    reloadDetails,
    calendarEvent,
    calendarEventRead,
    title,
    setTitle,
  } = useMeetingDetails(realId, calendarEventId, notices.showOverlay);
  const { phase, stopping, synced, dispatch } = useMeetingMachine({
    meetingId,
    realId,
    calendarEventId,
    details,
    isDraft,
    session,
    setMeetingId,
  });
  const active = isRecordingActive(phase);
  const busy = isBusy(phase);

  useEffect(() => {
    void analytics.trackPageView({ page: 'meeting' });
  }, []);

  useSaveProgress(session, dispatch, { busy, realId, setMeetingId, reloadDetails });

  const ownsRecording = (active || busy) && (realId ?? null) === session.recordingMeetingId();
  const onSelection = useRecordingHandoff(session, ownsRecording, title);

  useEffect(() => {
    if (active) {
      setIsMeetingActive(true);
      void session.restoreHistory();
    }
  }, [active, setIsMeetingActive, session]);

  const [startFailure, setStartFailure] = useState<StartFailure | null>(null);
  const dismissStartFailure = useCallback(() => setStartFailure(null), []);
  // A start refused for want of a microphone, or of the sound server, is over once the device list shows
  // one again (or can be read again).
  const [devicesSeen, setDevicesSeen] = useState({ microphone: audio.hasMicrophone, listed: audio.listed });
  if (devicesSeen.microphone !== audio.hasMicrophone || devicesSeen.listed !== audio.listed) {
    setDevicesSeen({ microphone: audio.hasMicrophone, listed: audio.listed });
    const back =
      (startFailure?.kind === 'no_device' && audio.hasMicrophone && !devicesSeen.microphone) ||
      (startFailure?.kind === 'no_sound_server' && audio.listed && !devicesSeen.listed);
    if (back) setStartFailure(null);
  }
  const refusal = startFailure && !active ? startFailure : null;
  // One cause said once: what a refusal says is missing, the device notice does not say again.
  const devices =
    !active && !audio.checking
      ? {
          hasMicrophone: audio.hasMicrophone || refusal?.kind === 'no_device' || refusal?.kind === 'no_sound_server',
          hasSystemAudio: audio.hasSystemAudio || refusal?.kind === 'no_sound_server',
          micDevice: audio.selectedDevices.micDevice,
          systemDevice: audio.selectedDevices.systemDevice,
          onRecheck: () => void audio.checkPermissions(),
        }
      : null;
  const { startRecording, starting } = useStartRecording({
    session,
    audio,
    active,
    realId,
    params,
    search,
    calendarEventId,
    calendarEvent,
    calendarEventRead,
    title,
    setTitle,
    setIsMeetingActive,
    reloadDetails,
    setStartFailure,
  });
  useChatPanel({ active, busy, details, live, realId, title });
  const commitTitle = useTitleCommit(active, realId, setTitle);

  // Nothing of the meeting shows before the page knows the core's recording and the document's save.
  const loading = !synced || !sessionState.ready || phase === 'idle' || (detailsLoading && !isDraft);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  // What went wrong with the lanes: over the page while the recording runs; after its stop, in the page
  // under the candidate and vacancy, where it covers nothing of the scorecard that follows.
  const ended = isRecordingEnded(phase);
  const fault: LaneFault = {
    problem: notices.recordingProblem,
    problemLane: notices.problemLane,
    goesOnWith: notices.problemGoesOnWith,
    recording:
      active && !stopping
        ? 'running'
        : (phase === 'completed' || phase === 'viewing') && sessionState.stage !== 'failed'
          ? 'saved'
          : 'stopped',
    quietLanes: active ? notices.quietLanes : {},
    gaps: notices.gaps,
    onDismiss: notices.dismissRecordingProblem,
  };
  const restart = useViewRestart(!loading, active);

  return (
    <div className="meeting-page">
      <div className="meeting-main">
        <MeetingHeader
          title={title}
          onTitleChange={setTitle}
          onCommit={(text) => void commitTitle(text)}
          badges={<MeetingBadges event={calendarEvent} createdAt={details?.created_at ?? null} />}
          onOpenSettings={() => setSettingsOpen(true)}
        />
        <div className="content-scroll">
          <LaneNoticeStrip
            refusal={refusal}
            devices={devices}
            restarted={restart.shown}
            fault={ended ? null : fault}
            info={active ? notices.info : null}
            onDismissInfo={notices.dismissInfo}
            onDismissRefusal={dismissStartFailure}
            onDismissRestarted={restart.dismiss}
          />
          <div className="content-column meeting-content" data-phase={phase}>
            {loading && <span className="spinner large" role="status" aria-label={t('common.loading')} />}
            {!loading && (
              <InterviewArea
                meetingId={realId}
                details={details}
                phase={phase}
                title={title}
                onTitle={setTitle}
                onSelection={onSelection}
                recordedWithoutSpeech={recordedWithoutSpeech}
                notice={ended && hasFault(fault) ? <LaneFaultNotice fault={fault} /> : null}
              />
            )}
          </div>
        </div>
        {!loading && (
          <MeetingRecordingControl
            phase={phase}
            mode={widgetMode(phase, realId)}
            disabled={session.isStopping}
            stopping={stopping}
            starting={starting}
            startsAt={calendarEvent?.start_time ?? null}
            saveFailed={sessionState.stage === 'failed'}
            onStart={() => void startRecording('click')}
            onPause={() =>
              void invoke('pause_recording').catch((e: unknown) => console.error('Failed to pause recording:', e))
            }
            onResume={() =>
              void invoke('resume_recording').catch((e: unknown) => console.error('Failed to resume recording:', e))
            }
            onStop={() => void session.stop()}
            onRetrySave={() => session.retry()}
          />
        )}
      </div>
      <TranscriptPanel />
      <MeetingSettingsDialog
        open={settingsOpen}
        onClose={closeSettings}
        isRecordingActive={active}
        selectedDevices={audio.selectedDevices}
        onDevicesChange={audio.setSelectedDevices}
        language={audio.language}
        onLanguageChange={audio.setLanguage}
        engine={audio.transcriptModelConfig.provider}
      />
      {notices.modelSelectorMessage !== null && (
        <TranscriptModelSelectorModal
          message={notices.modelSelectorMessage}
          config={audio.transcriptModelConfig}
          onConfigChange={audio.setTranscriptModelConfig}
          onClose={notices.closeModelSelector}
        />
      )}
      {notices.overlay && <MeetingErrorOverlay overlay={notices.overlay} onDismiss={notices.dismissOverlay} />}
    </div>
  );
}
