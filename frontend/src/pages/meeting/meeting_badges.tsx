import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import type { CalendarEventRow } from '../../bridge/commands';
import { useLocale, useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { toast } from '../../state/toasts';
import {
  attendeeName,
  clockTime,
  dateBadgeLabel,
  eventDayLine,
  eventPeople,
  featuredAttendee,
  initials,
  responseMark,
} from './interview_details';
import type { MessageKey } from '../../i18n/message_keys';

const kGoogleCalendarHost = 'https://calendar.google.com';

// A badge that opens a panel below it; Escape and a press outside close it.
function Popover(props: { label: React.ReactNode; className: string; children?: React.ReactNode; ariaLabel?: string }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const outside = (e: Event) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  if (!props.children) return <span className={`badge ${props.className}`}>{props.label}</span>;
  return (
    <div className="badge-popover" ref={box}>
      <button
        type="button"
        className={`badge ${props.className}`}
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        {props.label}
      </button>
      {open && (
        <div className="popover-panel" onClick={(e) => (e.target as HTMLElement).closest('button') && setOpen(false)}>
          {props.children}
        </div>
      )}
    </div>
  );
}

export function EventDateBadge(props: { event: CalendarEventRow | null; createdAt: string | null }) {
  const t = useTranslations();
  const { locale } = useLocale();
  const { event } = props;
  // Without an event or a stored meeting the badge shows the moment the page opened.
  const [opened] = useState(() => new Date().toISOString());
  const moment = new Date(event?.start_time ?? props.createdAt ?? opened);
  const label = (
    <>
      <Icon name="calendar" size={14} />
      {dateBadgeLabel(moment, new Date(), locale, { tomorrow: t('time.tomorrow'), yesterday: t('time.yesterday') })}
    </>
  );
  if (!event) return <Popover className="event-date-badge" label={label} />;
  const open = (url: string, log: string, failure: MessageKey) =>
    invoke('open_external_url', { url }).catch((error: unknown) => {
      console.error(log, error);
      toast.error(t(failure));
    });
  const start = new Date(event.start_time);
  return (
    <Popover className="event-date-badge" label={label}>
      <div className="event-summary">
        <strong>{event.title}</strong>
        <span>
          {eventDayLine(start, locale)} • {clockTime(start, locale)}-{clockTime(new Date(event.end_time), locale)}
        </span>
      </div>
      {event.meeting_link && (
        <button
          type="button"
          className="menu-item"
          onClick={() => void open(event.meeting_link ?? '', 'Failed to open meeting link:', 'toasts.unknownError')}
        >
          {t('calendar.joinMeeting')}
        </button>
      )}
      <button
        type="button"
        className="menu-item"
        onClick={() =>
          void open(
            `${kGoogleCalendarHost}/calendar/r/eventedit/${encodeURIComponent(event.id)}`,
            'Failed to open Google Calendar:',
            'toasts.googleCalendarFailed',
          )
        }
      >
        {t('calendar.openInGoogleCalendar')}
      </button>
      <p className="popover-footer">{t('calendar.calendarHint')}</p>
    </Popover>
  );
}

export function ParticipantsBadge(props: { event: CalendarEventRow | null }) {
  const t = useTranslations();
  const people = eventPeople(props.event?.participants);
  const me = (
    <>
      <Icon name="person" size={14} />
      {t('meeting.me')}
    </>
  );
  if (people.length === 0) return <Popover className="participants-badge" label={me} />;
  let label = me;
  if (people.length === 2) {
    const name = attendeeName(featuredAttendee(people)!);
    label = (
      <>
        <span className="avatar" aria-hidden="true">
          {initials(name)}
        </span>
        <span className="badge-name">{name}</span>
      </>
    );
  } else if (people.length >= 3) {
    label = (
      <>
        <Icon name="people" size={14} />
        {t('meeting.participantsCount', { count: people.length })}
      </>
    );
  }
  return (
    <Popover className="participants-badge" label={label}>
      <h3 className="popover-heading">
        {t('meeting.participants')} ({people.length})
      </h3>
      <ul className="attendee-list">
        {people.map((a) => (
          <li key={a.email}>
            <span className="avatar" aria-hidden="true">
              {initials(attendeeName(a))}
            </span>
            <span className="attendee-text">
              <span>{attendeeName(a)}</span>
              <span className="muted small">{a.email}</span>
            </span>
            <span className="attendee-mark">{responseMark(a.responseStatus)}</span>
          </li>
        ))}
      </ul>
    </Popover>
  );
}

export function MeetingBadges(props: { event: CalendarEventRow | null; createdAt: string | null }) {
  return (
    <div className="meeting-badges">
      <EventDateBadge event={props.event} createdAt={props.createdAt} />
      <ParticipantsBadge event={props.event} />
    </div>
  );
}
