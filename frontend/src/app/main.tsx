import { createRoot } from 'react-dom/client';
// Self-hosted variable fonts (every weight in one file per script); no outside loads.
import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/libre-franklin/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import '../styles/app.css';
import { HomePage } from '../pages/home/home_page';
import { MeetingStubPage, NotFoundPage, RouteStubPage } from '../pages/meeting_stub';
import { PageShell } from '../shell/page_shell';
import { useRoute } from './router';

function RoutePage() {
  const { pathname } = useRoute();
  switch (pathname) {
    case '/':
      return <HomePage />;
    case '/meeting':
      return <MeetingStubPage />;
    case '/candidates':
      return <RouteStubPage titleKey="candidates.title" />;
    case '/vacancies':
      return <RouteStubPage titleKey="vacancies.title" />;
    case '/settings':
      return <RouteStubPage titleKey="settings.title" />;
    default:
      return <NotFoundPage />;
  }
}

createRoot(document.getElementById('root')!).render(
  <PageShell>
    <RoutePage />
  </PageShell>,
);
