import { navigate } from '../../platform/router';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import type { CalendarEvent, MeetingItem } from '../../state/meetings_store';
import {
  checkMarks,
  dateBadge,
  eventTimeLine,
  linkedInterview,
  participantCount,
  showStartNow,
  upcomingShown,
} from './home_logic';

export function UpcomingEvents({ events, meetings }: { events: CalendarEvent[]; meetings: MeetingItem[] }) {
  const t = useTranslations('home');
  const now = new Date();
  const open = (event: CalendarEvent) => navigate(`/meeting?calendar_event_id=${encodeURIComponent(event.id)}`);
  return (
    <section className="upcoming">
      <h2 className="upcoming-title">{t('upcomingMeetings')}</h2>
      <ul className="upcoming-list">
        {upcomingShown(events).map((event) => {
          const badge = dateBadge(event.start_time);
          const count = participantCount(event.participants);
          const checks = checkMarks(linkedInterview(event, meetings));
          return (
            <li key={event.id} className="event-card" data-event-id={event.id} onClick={() => open(event)}>
              <span className="date-badge">
                <span className="date-badge-month">{badge.month}</span>
                <span className="date-badge-day">{badge.day}</span>
              </span>
              <span className="event-text">
                <span className="event-title">{event.title}</span>
                <span className="event-time">
                  {eventTimeLine(event, now)}
                  {count > 0 && (
                    <span className="event-people">
                      <Icon name="people" size={12} /> {count}
                    </span>
                  )}
                </span>
              </span>
              {showStartNow(event, now) && (
                <button
                  type="button"
                  className="btn btn-primary btn-sm"
                  onClick={(e) => {
                    e.stopPropagation();
                    sessionStorage.setItem('autoStartRecording', 'true');
                    open(event);
                  }}
                >
                  Start Now
                </button>
              )}
              {checks > 0 && (
                <span className={`check-marks check-marks-${checks}`}>
                  {Array.from({ length: checks }, (_, i) => (
                    <Icon key={i} name="check" size={12} />
                  ))}
                </span>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
