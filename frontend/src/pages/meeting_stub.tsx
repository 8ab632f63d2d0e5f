import { useRoute } from '../app/router';
import { useTranslations } from '../i18n/locale_provider';
import { PageHeader } from '../shell/page_header';

// Stands in for the meeting page until it is built; shows which meeting the route opened.
export function MeetingStubPage() {
  const { search } = useRoute();
  const t = useTranslations();
  const params = new URLSearchParams(search);
  const id = params.get('id') ?? params.get('calendar_event_id') ?? '';
  return (
    <div className="stub-page">
      <PageHeader title={t('meeting.newRecording')} crumbs={[{ label: t('home.home'), route: '/' }]} />
      <div className="content-column">
        <p className="muted" data-meeting-id={id}>
          {id}
        </p>
      </div>
    </div>
  );
}

export function RouteStubPage({ titleKey }: { titleKey: string }) {
  const t = useTranslations();
  return (
    <div className="stub-page">
      <PageHeader title={t(titleKey)} />
    </div>
  );
}

export function NotFoundPage() {
  return (
    <div className="not-found">
      <h1>404</h1>
      <p>This page could not be found.</p>
    </div>
  );
}
