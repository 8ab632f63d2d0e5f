import { useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from 'react';
import { analytics } from '../../analytics/analytics_provider';
import { invoke } from '../../bridge';
import type { CalendarEventRow, MeetingDetailsRow } from '../../bridge/commands';
import { useCoreEvent } from '../../bridge/core_events';
import { navigate, replaceRoute, useRoute } from '../../app/router';
import { useLocale, useTranslations } from '../../i18n/locale_provider';
import { kPreferencesFile, openStore } from '../../platform/store';
import { useAIChatTab } from '../../shell/ai_chat_tab';
import { Icon } from '../../shell/icons';
import { toast } from '../../shell/toasts';
import { kNoMeetingId } from '../../state/meetings_store';
import { useSidebar } from '../../state/meetings_store_provider';
import { kAutoStartKey } from '../../state/recording_session';
import { useRecordingSession, useSessionState } from '../../state/recording_session_provider';
import {
  type MachineAction,
  defaultMeetingName,
  initialMachineState,
  isBusy,
  isRecordingActive,
  meetingMachine,
  widgetMode,
} from './meeting_machine';
import { InterviewArea } from './interview_area';
import { MeetingBadges } from './meeting_badges';
import { startDeviceName } from '../settings/recording_preferences';
import { AudioPermissionAlert } from './audio_permission_alert';
import { useMeetingAudioSetup } from './meeting_audio_setup';
import { MeetingSettingsDialog } from './meeting_settings_dialog';
import { MeetingRecordingControl } from './recording_control';
import { TranscriptModelSelectorModal } from './transcript_model_selector_modal';
import { copyText } from './transcript_buffer';
import { TranscriptPanel } from './transcript_panel';

interface Overlay {
  title: string;
  message: string;
}

interface TranscriptionError {
  error?: string;
  errorCode?: string;
  i18nKey?: string;
  fallbackMessage?: string;
  actionable?: boolean;
}

const reducer = (state: typeof initialMachineState, action: MachineAction) => meetingMachine(state, action);

function addressWith(search: string, changes: Record<string, string | null>): string {
  const params = new URLSearchParams(search);
  for (const [key, value] of Object.entries(changes)) {
    if (value === null) params.delete(key);
    else params.set(key, value);
  }
  const query = params.toString();
  return `/meeting${query ? `?${query}` : ''}`;
}

async function showRecordingNotification(text: string) {
  try {
    const show = await openStore(kPreferencesFile).get<boolean>('show_recording_notification');
    if (show !== false) toast.info(text, { durationMs: 5000 });
  } catch (error) {
    console.error('Failed to show recording notification:', error);
  }
}

export function MeetingPage() {
  const t = useTranslations();
  const { locale } = useLocale();
  const { search } = useRoute();
  const params = useMemo(() => new URLSearchParams(search), [search]);
  const addressId = params.get('id');
  const session = useRecordingSession();
  const sessionState = useSessionState();
  const live = useSyncExternalStore(session.buffer.subscribe, session.buffer.getSnapshot);
  const { setIsMeetingActive, setCurrentMeeting, setMeetings } = useSidebar();
  const chat = useAIChatTab();

  const [meetingId, setMeetingIdState] = useState<string | null>(addressId);
  const [calendarEventId] = useState(() => params.get('calendar_event_id'));
  const [machine, dispatch] = useReducer(reducer, initialMachineState);
  const [details, setDetails] = useState<MeetingDetailsRow | null>(null);
  const [detailsLoading, setDetailsLoading] = useState(Boolean(addressId && addressId !== kNoMeetingId));
  const [detailsVersion, setDetailsVersion] = useState(0);
  const [calendarEvent, setCalendarEvent] = useState<CalendarEventRow | null>(null);
  const [calendarEventRead, setCalendarEventRead] = useState(false);
  const [title, setTitle] = useState('');
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const audio = useMeetingAudioSetup();
  const [settingsOpen, setSettingsOpen] = useState(false);
  // The setup dialog's message; null while the dialog is closed.
  const [modelSelectorMessage, setModelSelectorMessage] = useState<string | null>(null);
  const { phase } = machine;
  const active = isRecordingActive(phase);
  const busy = isBusy(phase);
  const realId = meetingId && meetingId !== kNoMeetingId ? meetingId : null;
  const isDraft = Boolean(realId && details && (details.transcripts?.length ?? 0) === 0);

  // The page changes its meeting in the address without a new history entry.
  const setMeetingId = useCallback(
    (id: string | null) => {
      setMeetingIdState(id);
      try {
        replaceRoute(addressWith(window.location.search, { id }));
      } catch (error) {
        console.error('Failed to update browser history:', error);
      }
    },
    [],
  );

  // A navigation the page did not make (the sidebar, a search hit) opens that meeting here.
  const [seenAddressId, setSeenAddressId] = useState(addressId);
  if (seenAddressId !== addressId) {
    setSeenAddressId(addressId);
    if (addressId !== meetingId) {
      console.log('External navigation detected:', addressId);
      setMeetingIdState(addressId);
    }
  }

  const sync = useCallback(async () => {
    try {
      const core = await invoke('get_recording_state');
      dispatch({ type: 'SYNC_BACKEND_STATE', isRecording: core.is_recording, isPaused: core.is_paused });
    } catch (error) {
      console.error('[MeetingPageMachine] Failed to sync with backend:', error);
    }
  }, []);

  // Initialisation, then navigation between meetings inside the page.
  const initialised = useRef(false);
  const shownId = useRef(meetingId);
  useEffect(() => {
    if (!initialised.current) {
      initialised.current = true;
      dispatch({ type: 'INITIALIZE', meetingId: realId, calendarEventId, isDraft });
      void sync();
      return;
    }
    if (shownId.current !== meetingId) {
      shownId.current = meetingId;
      if (realId) dispatch({ type: 'NAVIGATE_TO_MEETING', meetingId: realId });
      else if (calendarEventId) dispatch({ type: 'NAVIGATE_TO_SCHEDULED', calendarEventId });
      else dispatch({ type: 'NAVIGATE_TO_NEW' });
      // A recording that goes on shows again wherever it belongs.
      void sync();
      return;
    }
    if (isDraft && realId) {
      dispatch({ type: 'INITIALIZE', meetingId: realId, calendarEventId, isDraft: true });
      // A prepared interview may be the one being recorded (a reload during its recording).
      void sync();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meetingId, calendarEventId, isDraft]);

  useEffect(() => {
    void analytics.trackPageView({ page: 'meeting' });
  }, []);

  // Another meeting drops what belonged to the previous one.
  const [detailsFor, setDetailsFor] = useState(realId);
  if (detailsFor !== realId) {
    setDetailsFor(realId);
    setDetails(null);
    setTitle('');
    setCalendarEvent(null);
    setDetailsLoading(realId !== null);
  }
  useEffect(() => {
    if (!realId) return;
    let gone = false;
    invoke('api_get_meeting', { meetingId: realId })
      .then((row) => {
        if (gone) return;
        setDetails(row);
        setTitle(row.title ?? '');
        setCurrentMeeting({ id: row.id, title: row.title });
      })
      .catch((error: unknown) => {
        if (gone) return;
        console.error('Failed to load meeting details:', error);
        setOverlay({ title: t('common.error'), message: t('meeting.failedToLoadDetails') });
      })
      .finally(() => !gone && setDetailsLoading(false));
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [realId, detailsVersion]);

  // The calendar event the page was opened for.
  useEffect(() => {
    if (!calendarEventId) return;
    invoke('google_calendar_get_event', { eventId: calendarEventId })
      .then((event) => {
        setCalendarEvent(event);
        if (event?.title) setTitle((current) => current || event.title);
      })
      .catch((error: unknown) => console.error('Failed to fetch calendar event:', error))
      .finally(() => setCalendarEventRead(true));
  }, [calendarEventId]);

  useCoreEvent('recording-started', () => dispatch({ type: 'RECORDING_STARTED' }));
  useCoreEvent('recording-paused', () => dispatch({ type: 'RECORDING_PAUSED' }));
  useCoreEvent('recording-resumed', () => dispatch({ type: 'RECORDING_RESUMED' }));
  useCoreEvent('recording-stopped', () => dispatch({ type: 'RECORDING_STOPPED' }));
  useCoreEvent('transcription-complete', () => dispatch({ type: 'TRANSCRIPTION_COMPLETE' }));
  useCoreEvent<TranscriptionError>('transcription-error', (payload) => {
    const key = payload?.i18nKey ?? '';
    const known = key ? t(key) : key;
    const message = known && known !== key ? known : (payload?.fallbackMessage ?? payload?.error ?? '');
    // A segment that failed leaves the recording running: a warning, not "recording stopped".
    if (payload?.actionable) setModelSelectorMessage(message);
    else setOverlay({ title: t('meeting.transcriptionWarning'), message });
  });

  // The save's progress, as the page that shows the recording sees it.
  const latest = useRef({ busy, realId, setMeetingId });
  useEffect(() => {
    latest.current = { busy, realId, setMeetingId };
  });
  useEffect(() => {
    let before = session.getState();
    return session.subscribe(() => {
      const now = session.getState();
      if (now.stage === 'saving' && before.stage === 'waiting') dispatch({ type: 'TRANSCRIPTION_COMPLETE' });
      const saved = now.savedMeetingId;
      if (now.savedCount !== before.savedCount && saved && latest.current.busy) {
        dispatch({ type: 'MEETING_SAVED', meetingId: saved });
        if (saved === latest.current.realId) setDetailsVersion((v) => v + 1);
        else latest.current.setMeetingId(saved);
      }
      before = now;
    });
  }, [session]);

  // The recording's page hands its title to the save.
  const ownsRecording = (active || busy) && (realId ?? null) === session.recordingMeetingId();
  useEffect(() => {
    if (ownsRecording) session.setTitle(title);
  }, [ownsRecording, title, session]);
  const [recruitment, setRecruitment] = useState<[string | null, string | null]>([null, null]);
  const onSelection = useCallback((candidateId: string | null, vacancyId: string | null) => setRecruitment([candidateId, vacancyId]), []);
  useEffect(() => {
    if (ownsRecording) session.setRecruitment(...recruitment);
  }, [ownsRecording, recruitment, session]);

  useEffect(() => {
    if (active) {
      setIsMeetingActive(true);
      void session.restoreHistory();
    }
  }, [active, setIsMeetingActive, session]);

  const startRecording = useCallback(
    async (how: 'click' | 'auto') => {
      const location = how === 'click' ? 'unified_widget' : calendarEventId ? 'calendar_auto' : 'sidebar_auto';
      if (how === 'click' && active) return console.log('Already recording, skipping start');
      try {
        const core = await invoke('get_recording_state');
        if (core.is_recording) {
          if (how === 'auto') window.sessionStorage.removeItem(kAutoStartKey);
          return console.log('Backend already recording, skipping start');
        }
      } catch (error) {
        if (how === 'auto') {
          console.error('Failed to check backend recording state:', error);
          window.sessionStorage.removeItem(kAutoStartKey);
          return;
        }
        console.error('Failed to start recording:', error);
        window.alert(t('recording.startFailedAlert'));
        return void analytics.trackButtonClick({ button: 'start_recording_error', location });
      }
      const name =
        (how === 'click' && title.trim()) || calendarEvent?.title || defaultMeetingName(new Date(), locale);
      session.bindMeeting(realId);
      try {
        await invoke('start_recording_with_devices_and_meeting', {
          micDeviceName: startDeviceName(audio.selectedDevices.micDevice, 'input'),
          systemDeviceName: startDeviceName(audio.selectedDevices.systemDevice, 'output'),
          meetingName: name,
        });
        if (how === 'auto' || !title) setTitle(calendarEvent?.title ?? '');
        setIsMeetingActive(true);
        window.sessionStorage.removeItem(kAutoStartKey);
        void analytics.trackButtonClick({ button: 'start_recording', location });
        void showRecordingNotification(t('recording.recordingNotification'));
      } catch (error) {
        session.unbindMeeting();
        console.error(how === 'auto' ? 'Failed to auto-start recording:' : 'Failed to start recording:', error);
        if (how === 'auto') window.sessionStorage.removeItem(kAutoStartKey);
        window.alert(t('recording.startFailedAlert'));
        void analytics.trackButtonClick({ button: 'start_recording_error', location });
      }
    },
    [active, audio.selectedDevices, calendarEvent, calendarEventId, locale, realId, session, setIsMeetingActive, t, title],
  );

  // A start asked for on arrival: the home page's Start Now, the tray, or `autostart` in the address.
  // A page opened with a meeting leaves the request for the next page without one.
  const fromAddress = params.get('autostart') === 'true';
  const wantsAutoStart = !realId && (fromAddress || window.sessionStorage.getItem(kAutoStartKey) === 'true');
  useEffect(() => {
    if (!wantsAutoStart) return;
    setIsMeetingActive(false);
    if (fromAddress) replaceRoute(addressWith(search, { autostart: null }));
  }, [wantsAutoStart, fromAddress, search, setIsMeetingActive]);

  const autoTried = useRef(false);
  useEffect(() => {
    if (!wantsAutoStart || active || autoTried.current) return;
    if (calendarEventId && !calendarEventRead) return;
    autoTried.current = true;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the start's state changes follow the core's answer
    void startRecording('auto');
  }, [wantsAutoStart, active, calendarEventId, calendarEventRead, startRecording]);

  // The side panel: the live list while recording, the stored transcript otherwise.
  const shown = useMemo(() => (active || !details ? live : (details.transcripts ?? [])), [active, details, live]);
  const { setTranscripts, setMeetingContext, setOnCopyTranscript, setOnOpenMeetingFolder } = chat;
  // The panel's state lives in the shell; these effects hand it the page's values.
  useEffect(() => setTranscripts(shown), [shown, setTranscripts]);
  useEffect(
    () => setMeetingContext({ meetingId: realId, meetingTitle: title || null }),
    [realId, title, setMeetingContext],
  );
  useEffect(() => {
    setOnCopyTranscript(async () => {
      try {
        await navigator.clipboard.writeText(copyText(details ? (details.transcripts ?? []) : live));
        toast.success(t('transcriptDrawer.copiedToClipboard'));
      } catch (error) {
        console.error('Failed to copy the transcript:', error);
        toast.error(t('transcriptDrawer.copyFailed'));
      }
    });
    setOnOpenMeetingFolder(async () => {
      try {
        if (realId) await invoke('open_meeting_folder', { meetingId: realId });
        else await invoke('open_recordings_folder');
      } catch (error) {
        console.error('Failed to open recordings folder:', error);
      }
    });
  }, [details, live, realId, t, setOnCopyTranscript, setOnOpenMeetingFolder]);

  const commitTitle = async (text: string) => {
    const trimmed = text.trim();
    setTitle(trimmed);
    if (!trimmed) return;
    if (active) {
      try {
        await invoke('update_recording_meeting_name', { meetingName: trimmed });
      } catch (error) {
        console.error('Failed to update meeting name:', error);
      }
      return;
    }
    if (!realId) return;
    try {
      await invoke('api_save_meeting_title', { meetingId: realId, title: trimmed });
      setMeetings((list) => list.map((m) => (m.id === realId ? { ...m, title: trimmed } : m)));
      setCurrentMeeting({ id: realId, title: trimmed });
    } catch (error) {
      console.error('Failed to save meeting title:', error);
    }
  };

  const loading = (phase === 'idle' && realId !== null) || (detailsLoading && !isDraft);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const closeModelSelector = useCallback(() => setModelSelectorMessage(null), []);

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
          <div className="content-column meeting-content" data-phase={phase}>
            {loading && <span className="spinner large" role="status" aria-label={t('common.loading')} />}
            {!active && !audio.checking && (
              <AudioPermissionAlert
                hasMicrophone={audio.hasMicrophone}
                hasSystemAudio={audio.hasSystemAudio}
                micDevice={audio.selectedDevices.micDevice}
                systemDevice={audio.selectedDevices.systemDevice}
                onRecheck={() => void audio.checkPermissions()}
              />
            )}
            {!loading && (
              <InterviewArea
                meetingId={realId}
                details={details}
                phase={phase}
                title={title}
                onTitle={setTitle}
                onSelection={onSelection}
              />
            )}
          </div>
        </div>
        {!loading && (
          <MeetingRecordingControl
            phase={phase}
            mode={widgetMode(phase, realId)}
            disabled={session.isStopping}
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
      {modelSelectorMessage !== null && (
        <TranscriptModelSelectorModal
          message={modelSelectorMessage}
          config={audio.transcriptModelConfig}
          onConfigChange={audio.setTranscriptModelConfig}
          onClose={closeModelSelector}
        />
      )}
      {overlay && (
        <div className="error-overlay">
          <div className="error-card" role="alertdialog" aria-labelledby="meeting-error-title" aria-describedby="meeting-error-text">
            <h2 id="meeting-error-title">{overlay.title}</h2>
            {overlay.message && <p id="meeting-error-text">{overlay.message}</p>}
            <div className="dialog-actions">
              <button type="button" className="btn btn-outline btn-sm" autoFocus onClick={() => setOverlay(null)}>
                {t('common.dismiss')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

function MeetingHeader(props: {
  title: string;
  onTitleChange: (text: string) => void;
  onCommit: (text: string) => void;
  badges?: React.ReactNode;
  onOpenSettings: () => void;
}) {
  const t = useTranslations();
  const input = useRef<HTMLInputElement>(null);
  // Escape empties the field and leaves it without storing anything.
  const cancelled = useRef(false);
  return (
    <header className="page-header meeting-header">
      <button type="button" className="btn btn-ghost btn-icon" aria-label={t('common.back')} onClick={() => navigate('/')}>
        <Icon name="back" size={16} />
      </button>
      <h1 className="page-title meeting-title">
        <input
          ref={input}
          className="title-field"
          value={props.title}
          placeholder={t('meeting.newRecording')}
          aria-label={t('meeting.meetingTitle')}
          onChange={(e) => props.onTitleChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') input.current?.blur();
            if (e.key === 'Escape') {
              cancelled.current = true;
              props.onTitleChange('');
              input.current?.blur();
            }
          }}
          onBlur={(e) => {
            if (cancelled.current) {
              cancelled.current = false;
              return;
            }
            props.onCommit(e.target.value);
          }}
        />
      </h1>
      <button
        type="button"
        className="btn btn-ghost btn-icon"
        aria-label={t('common.settings')}
        title={t('common.settings')}
        onClick={props.onOpenSettings}
      >
        <Icon name="gear" size={16} />
      </button>
      {props.badges}
    </header>
  );
}
