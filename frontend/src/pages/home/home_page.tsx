import { type ComponentType, lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { analytics } from '../../analytics/analytics_provider';
import { invoke } from '../../bridge';
import { useCoreEvent } from '../../bridge/core_events';
import { navigate } from '../../platform/router';
import { useLocale, useTranslations } from '../../i18n/locale_provider';
import { ConfirmDialog } from '../../shell/confirm_dialog';
import { DropdownMenu } from '../../shell/dropdown_menu';
import { Icon } from '../../shell/icons';
import { PageHeader } from '../../shell/page_header';
import { errorText, pageErrorOr, toast } from '../../state/toasts';
import { useSidebar } from '../../state/meetings_store_provider';
import type { MeetingItem, SearchHit } from '../../state/meetings_store';
import { RecordingFloatingWidget } from './floating_widget';
import { checkMarks, groupByDay, groupSearchHits, timeOfDay } from './home_logic';
import { completeStep, readStoredOnboarding } from './onboarding/onboarding_state';
import { UpcomingEvents } from './upcoming_events';

// The first-run card's code comes only while the card shows, and then with the page (see loadHomePage).
let onboardingCard: ComponentType | null = null;
const loadOnboardingCard = () =>
  import('./onboarding/onboarding_card').then((m) => (onboardingCard = m.OnboardingCard));
const LazyOnboardingCard = lazy(() => loadOnboardingCard().then((card) => ({ default: card })));
const onboardingShows = () => {
  const stored = readStoredOnboarding(localStorage);
  return !stored.isDismissed && !stored.isCompleted;
};

// The update banner shows only after its check finds an update, so its code can come late.
const UpdateBanner = lazy(() => import('./update_banner').then((m) => ({ default: m.UpdateBanner })));

// The page, once the code of what it first shows is here: the first-run card never comes in after it.
export async function loadHomePage(): Promise<ComponentType> {
  if (onboardingShows()) await loadOnboardingCard();
  return HomePage;
}

function FirstRunCard() {
  const [shows] = useState(onboardingShows);
  const { isCalendarConnected } = useSidebar();
  // The stored flags follow the calendar even while the card is hidden.
  useEffect(() => {
    if (isCalendarConnected) completeStep(readStoredOnboarding(localStorage).steps, 'calendar', localStorage);
  }, [isCalendarConnected]);
  if (!shows) return null;
  const Card = onboardingCard ?? LazyOnboardingCard;
  return (
    <Suspense fallback={null}>
      <Card />
    </Suspense>
  );
}

function CheckMarks({ count }: { count: number }) {
  if (count === 0) return null;
  return (
    <span className={`check-marks check-marks-${count}`} data-checks={count}>
      {Array.from({ length: count }, (_, i) => (
        <Icon key={i} name="check" size={12} />
      ))}
    </span>
  );
}

function InterviewEntry(props: { meeting: MeetingItem; index: number; onDelete: (m: MeetingItem) => void }) {
  const { meeting, onDelete } = props;
  const { locale } = useLocale();
  const t = useTranslations();
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const closeMenu = useCallback((refocus: boolean) => {
    setMenuOpen(false);
    if (refocus) menuButton.current?.focus();
  }, []);
  return (
    <li
      className={`interview-entry${menuOpen ? ' menu-open' : ''}`}
      data-meeting-id={meeting.id}
      style={{ animationDelay: `${props.index * 30}ms` }}
      onClick={() => navigate(`/meeting?id=${encodeURIComponent(meeting.id)}`)}
    >
      {/* The row's own button: Tab reaches it and Enter opens the interview (the click bubbles to the row). */}
      <button type="button" className="entry-open">
        <span className="entry-icon">
          <Icon name={meeting.folder_path ? 'document' : 'documentPen'} size={16} />
        </span>
        <span className="entry-text">
          <span className="entry-title">{meeting.title}</span>
          <span className="entry-sub">{t('meeting.me')}</span>
        </span>
      </button>
      <span className="entry-side">
        <span className="entry-time">{timeOfDay(meeting.created_at, locale)}</span>
        <button
          ref={menuButton}
          type="button"
          className="btn btn-ghost btn-icon-sm entry-menu-button"
          aria-label={t('aria.deleteMeeting')}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={(e) => {
            e.stopPropagation();
            setMenuOpen((o) => !o);
          }}
        >
          <Icon name="dots" size={16} />
        </button>
      </span>
      {menuOpen && (
        <DropdownMenu
          anchor={menuButton}
          onClose={closeMenu}
          items={[{ label: t('common.delete'), destructive: true, onSelect: () => onDelete(meeting) }]}
        />
      )}
      <CheckMarks count={checkMarks(meeting)} />
    </li>
  );
}

// One row per interview: its first match and how many segments matched.
function SearchResults({ hits }: { hits: SearchHit[] }) {
  const t = useTranslations('home');
  const rows = groupSearchHits(hits);
  if (rows.length === 0)
    return (
      <p className="search-results search-empty" id="home-search-results" role="status">
        {t('noSearchResults')}
      </p>
    );
  return (
    <ul className="search-results" id="home-search-results">
      {rows.map(({ hit, count }) => (
        <li key={hit.id}>
          <button
            type="button"
            className="search-hit"
            data-meeting-id={hit.id}
            onClick={() => navigate(`/meeting?id=${encodeURIComponent(hit.id)}`)}
          >
            <span className="search-hit-title">{hit.title}</span>
            <span className="search-hit-match">
              <span className="search-hit-label">{t('match')}: </span>
              {hit.matchContext}
            </span>
            {count > 1 && <span className="search-hit-count">{t('matchCount', { count })}</span>}
          </button>
        </li>
      ))}
    </ul>
  );
}

function SearchField() {
  const { searchQuery, searchResults, isSearching, setSearchQuery, searchTranscripts } = useSidebar();
  const t = useTranslations('home');
  // Closed on arrival: a query kept from an earlier visit does not cover the page again until used.
  const [open, setOpen] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);
  const showResults = open && searchQuery.trim() !== '' && (searchResults.length > 0 || !isSearching);
  const change = (text: string) => {
    setSearchQuery(text);
    setOpen(true);
    void searchTranscripts(text.trim() ? text : '');
  };
  useEffect(() => {
    if (!showResults) return;
    const onPointer = (e: PointerEvent) => {
      if (!boxRef.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // The first Escape closes the list; the search field would also clear the query.
      e.preventDefault();
      setOpen(false);
    };
    document.addEventListener('pointerdown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [showResults]);
  return (
    <div className="search" role="search" ref={boxRef}>
      <div className="search-field">
        <Icon name="search" size={14} />
        <label className="sr-only" htmlFor="home-search">
          {t('searchPlaceholder')}
        </label>
        <input
          id="home-search"
          type="search"
          value={searchQuery}
          placeholder={t('searchPlaceholder')}
          aria-controls={showResults ? 'home-search-results' : undefined}
          onChange={(e) => change(e.target.value)}
          onClick={() => setOpen(true)}
        />
        {searchQuery && (
          <button type="button" className="search-clear" aria-label="Clear" onClick={() => change('')}>
            <Icon name="cross" size={12} />
          </button>
        )}
      </div>
      {showResults && <SearchResults hits={searchResults} />}
    </div>
  );
}

function CalendarButton({ connecting, setConnecting }: { connecting: boolean; setConnecting: (v: boolean) => void }) {
  const t = useTranslations();
  const connect = async () => {
    setConnecting(true);
    try {
      const url = await invoke('google_calendar_connect');
      await invoke('open_external_url', { url });
      toast.info(t('calendar.authorization'), { description: t('calendar.authorizeInBrowser') });
    } catch (error) {
      console.error('Failed to connect Google Calendar:', error);
      toast.error(t('calendar.connectionFailed'), {
        description: pageErrorOr(error, t('calendar.failedToConnect')),
      });
    } finally {
      setConnecting(false);
    }
  };
  return (
    <button type="button" className="btn btn-outline btn-sm" disabled={connecting} onClick={() => void connect()}>
      <Icon name="calendar" size={14} />
      {connecting ? t('home.connecting') : t('home.connectCalendar')}
    </button>
  );
}

export function HomePage() {
  const store = useSidebar();
  const { meetings, calendarEvents, isCalendarConnected, refetchMeetings, refetchCalendarEvents, setMeetings } = store;
  const { locale } = useLocale();
  const t = useTranslations();
  const [connecting, setConnecting] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<MeetingItem | null>(null);
  // Stable, so the open dialog keeps its focus across renders.
  const cancelDelete = useCallback(() => setPendingDelete(null), []);

  useEffect(() => {
    void analytics.trackPageView({ page: 'home' });
    void refetchMeetings();
  }, [refetchMeetings]);
  useCoreEvent('google-calendar-connected', () => {
    setConnecting(false);
    void refetchCalendarEvents();
  });

  const deleteMeeting = async (meeting: MeetingItem) => {
    try {
      await invoke('api_delete_meeting', { meetingId: meeting.id });
      // The list may have changed while the call ran; drop only this entry.
      setMeetings((current) => current.filter((m) => m.id !== meeting.id));
      void analytics.trackMeetingDeleted(meeting.id);
      toast.success(t('toasts.meetingDeleted'), { description: t('toasts.meetingDeletedDescription') });
    } catch (error) {
      console.error('Failed to delete meeting:', error);
      toast.error(t('toasts.meetingDeleteFailed'), { description: errorText(error) });
    }
  };

  const empty = meetings.length === 0 && calendarEvents.length === 0;
  const groups = groupByDay(meetings, new Date(), locale, (k) => t(`time.${k}`));

  return (
    <div className="home-page">
      <PageHeader
        title={t('home.title')}
        actions={
          <>
            {!isCalendarConnected && <CalendarButton connecting={connecting} setConnecting={setConnecting} />}
            <SearchField />
          </>
        }
      />
      <div className="content-scroll">
        <div className="content-column" data-layout={empty ? 'welcome' : 'list'}>
          {empty && (
            <Suspense fallback={null}>
              <UpdateBanner />
            </Suspense>
          )}
          <FirstRunCard />
          {!empty && isCalendarConnected && calendarEvents.length > 0 && (
            <UpcomingEvents events={calendarEvents} meetings={meetings} />
          )}
          {!empty &&
            groups.map((group) => (
              <section key={group.label} className="day-group">
                <h2 className="day-label">{group.label}</h2>
                <ul className="interview-list">
                  {group.meetings.map((m, i) => (
                    <InterviewEntry key={m.id} meeting={m} index={i} onDelete={setPendingDelete} />
                  ))}
                </ul>
              </section>
            ))}
        </div>
      </div>
      <div className="home-footer">
        <RecordingFloatingWidget />
      </div>
      <ConfirmDialog
        open={pendingDelete !== null}
        title={t('confirmation.confirmDelete')}
        description={t('meeting.deleteConfirmation')}
        confirmLabel={t('common.delete')}
        cancelLabel={t('common.cancel')}
        onCancel={cancelDelete}
        onConfirm={() => {
          const meeting = pendingDelete;
          setPendingDelete(null);
          if (meeting) void deleteMeeting(meeting);
        }}
      />
    </div>
  );
}
