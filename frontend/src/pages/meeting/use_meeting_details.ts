import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import type { CalendarEventRow, ImportedRecording, MeetingDetailsRow } from '../../bridge/commands';
import { useCoreEvent } from '../../bridge/core_events';
import { useTranslations } from '../../i18n/locale_provider';
import { useSidebar } from '../../state/meetings_store_provider';
import type { Overlay } from './meeting_error_overlay';

// The stored meeting the page shows, its title, and the calendar event the page was opened for.
export function useMeetingDetails(
  realId: string | null,
  calendarEventId: string | null,
  showOverlay: (o: Overlay) => void,
) {
  const t = useTranslations();
  const { setCurrentMeeting } = useSidebar();
  const [details, setDetails] = useState<MeetingDetailsRow | null>(null);
  // The meeting holds a recording (its folder) though no speech of it was stored: not an interview to start.
  const [recorded, setRecorded] = useState(false);
  const [detailsLoading, setDetailsLoading] = useState(realId !== null);
  const [detailsVersion, setDetailsVersion] = useState(0);
  const requestedVersion = useRef(0);
  const readAgain = useCallback(() => {
    setDetailsVersion(++requestedVersion.current);
    return requestedVersion.current;
  }, []);
  const [calendarEvent, setCalendarEvent] = useState<CalendarEventRow | null>(null);
  const [calendarEventRead, setCalendarEventRead] = useState(false);
  const [title, setTitle] = useState('');

  // Another meeting drops what belonged to the previous one.
  const [detailsFor, setDetailsFor] = useState(realId);
  if (detailsFor !== realId) {
    setDetailsFor(realId);
    setDetails(null);
    setRecorded(false);
    setTitle('');
    setCalendarEvent(null);
    setDetailsLoading(realId !== null);
  }
  // Asked for by `reloadDetails`: each runs with the state changes of the first read of its meeting that
  // started after the request, so they show in the same render.
  const afterRead = useRef<Array<{ meetingId: string; version: number; run: () => void }>>([]);
  useEffect(() => {
    if (!realId) return;
    let gone = false;
    const settle = () => {
      const waiting = afterRead.current.filter((entry) => entry.meetingId === realId);
      afterRead.current = waiting.filter((entry) => entry.version > detailsVersion);
      for (const entry of waiting) if (entry.version <= detailsVersion) entry.run();
    };
    invoke('api_get_meeting', { meetingId: realId })
      .then(async (row) => {
        const folder = (row.transcripts?.length ?? 0) > 0 ? null : await recordingFolderOf(realId);
        if (gone) return;
        setRecorded(Boolean(folder));
        setDetails(row);
        setTitle(row.title ?? '');
        setCurrentMeeting({ id: row.id, title: row.title });
        settle();
      })
      .catch((error: unknown) => {
        if (gone) return;
        console.error('Failed to load meeting details:', error);
        showOverlay({ title: t('common.error'), message: t('meeting.failedToLoadDetails') });
        settle();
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

  // The core stored a recording into this meeting itself: read it again (its transcript and folder).
  useCoreEvent<Partial<ImportedRecording>>('recording-imported', (imported) => {
    if (realId && imported?.meeting_id === realId) readAgain();
  });

  const isDraft = Boolean(realId && details && (details.transcripts?.length ?? 0) === 0 && !recorded);
  // A save of this meeting reads it again; `then` runs once the read has landed (or failed).
  const shownId = useRef(realId);
  useEffect(() => {
    shownId.current = realId;
  });
  const reloadDetails = useCallback(
    (then?: () => void) => {
      const version = readAgain();
      if (then && shownId.current) afterRead.current.push({ meetingId: shownId.current, version, run: then });
    },
    [readAgain],
  );
  return {
    details,
    detailsLoading,
    isDraft,
    recordedWithoutSpeech: Boolean(details && recorded),
    reloadDetails,
    calendarEvent,
    calendarEventRead,
    title,
    setTitle,
  };
}

// The folder of a meeting's recording, from the meetings list (the details do not carry it).
async function recordingFolderOf(meetingId: string): Promise<string | null> {
  try {
    const meetings = await invoke('api_get_meetings');
    return meetings.find((m) => m.id === meetingId)?.folder_path || null;
  } catch (error) {
    console.error('Failed to read whether the meeting holds a recording:', error);
    return null;
  }
}
