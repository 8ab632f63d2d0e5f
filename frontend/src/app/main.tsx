import { createRoot } from 'react-dom/client';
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
