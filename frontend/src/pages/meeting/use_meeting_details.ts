import { useCallback, useEffect, useState } from 'react';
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
  const [detailsLoading, setDetailsLoading] = useState(realId !== null);
  const [detailsVersion, setDetailsVersion] = useState(0);
  const [calendarEvent, setCalendarEvent] = useState<CalendarEventRow | null>(null);
  const [calendarEventRead, setCalendarEventRead] = useState(false);
  const [title, setTitle] = useState('');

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
        showOverlay({ title: t('common.error'), message: t('meeting.failedToLoadDetails') });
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
    if (realId && imported?.meeting_id === realId) setDetailsVersion((v) => v + 1);
  });

  const isDraft = Boolean(realId && details && (details.transcripts?.length ?? 0) === 0);
  // A save of this meeting reads it again.
  const reloadDetails = useCallback(() => setDetailsVersion((v) => v + 1), []);
  return { details, detailsLoading, isDraft, reloadDetails, calendarEvent, calendarEventRead, title, setTitle };
}
