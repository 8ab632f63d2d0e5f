import { createRoot } from 'react-dom/client';
// Self-hosted variable fonts (every weight in one file per script); no outside loads.
import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/libre-franklin/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import '../styles/app.css';
import { CandidatesPage } from '../pages/candidates/candidates_page';
import { HomePage } from '../pages/home/home_page';
import { MeetingPage } from '../pages/meeting/meeting_page';
import { NotFoundPage, RouteStubPage } from '../pages/route_stubs';
import { PageShell } from '../shell/page_shell';
import { useRoute } from './router';
import { findRoute, type RoutePath } from './routes';

// Every route of the table has its page; the compiler refuses a route without one.
const kPages: Record<RoutePath, () => React.JSX.Element> = {
  '/': HomePage,
  '/meeting': MeetingPage,
  '/candidates': CandidatesPage,
  '/vacancies': () => <RouteStubPage titleKey="vacancies.title" />,
  '/settings': () => <RouteStubPage titleKey="settings.title" />,
};

function RoutePage() {
  const { pathname } = useRoute();
  const route = findRoute(pathname);
  const Page = route ? kPages[route.path as RoutePath] : NotFoundPage;
  return <Page />;
}

createRoot(document.getElementById('root')!).render(
  <PageShell>
    <RoutePage />
  </PageShell>,
);
