import { createRoot } from 'react-dom/client';
// Self-hosted variable fonts (every weight in one file per script); no outside loads.
import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/libre-franklin/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import '../styles/app.css';
import { CandidatesPage } from '../pages/candidates/candidates_page';
import { HomePage } from '../pages/home/home_page';
import { MeetingPage } from '../pages/meeting/meeting_page';
import { NotFoundPage } from '../pages/route_stubs';
import { SettingsPage } from '../pages/settings/settings_page';
import { VacanciesPage } from '../pages/vacancies/vacancies_page';
import { PageShell } from '../shell/page_shell';
import { navigate, useRoute } from '../platform/router';
import { findRoute, type RoutePath } from '../shell/routes';

// Every route of the table has its page; the compiler refuses a route without one.
const kPages: Record<RoutePath, () => React.JSX.Element> = {
  '/': HomePage,
  '/meeting': MeetingPage,
  '/candidates': CandidatesPage,
  '/vacancies': VacanciesPage,
  '/settings': SettingsPage,
};

function RoutePage() {
  const { pathname } = useRoute();
  const route = findRoute(pathname);
  const Page = route ? kPages[route.path as RoutePath] : NotFoundPage;
  return <Page />;
}

// The tray's Settings item calls this in the shown page.
(window as unknown as { openSettings?: () => void }).openSettings = () => navigate('/settings');

createRoot(document.getElementById('root')!).render(
  <PageShell>
    <RoutePage />
  </PageShell>,
);
