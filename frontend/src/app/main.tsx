import { createRoot } from 'react-dom/client';
// Self-hosted variable fonts (every weight in one file per script); no outside loads.
import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/libre-franklin/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import '../styles/app.css';
import { type ComponentType, lazy, Suspense } from 'react';
import { useTranslations } from '../i18n/locale_provider';
import { NotFoundPage } from '../pages/route_stubs';
import { PageShell } from '../shell/page_shell';
import { navigate, useRoute } from '../platform/router';
import { findRoute, type RoutePath } from '../shell/routes';

// Each page is its own chunk, fetched only by the route that shows it (its document preloads it, see
// vite.config.ts). Every route of the table has its page; the compiler refuses a route without one.
const kPages: Record<RoutePath, ComponentType> = {
  '/': lazy(() => import('../pages/home/home_page').then((m) => ({ default: m.HomePage }))),
  '/meeting': lazy(() => import('../pages/meeting/meeting_page').then((m) => ({ default: m.MeetingPage }))),
  '/candidates': lazy(() => import('../pages/candidates/candidates_page').then((m) => ({ default: m.CandidatesPage }))),
  '/vacancies': lazy(() => import('../pages/vacancies/vacancies_page').then((m) => ({ default: m.VacanciesPage }))),
  '/settings': lazy(() => import('../pages/settings/settings_page').then((m) => ({ default: m.SettingsPage }))),
};

// The shell's loading state, in the content area while the page's chunk arrives.
function PageLoading() {
  const t = useTranslations('common');
  return (
    <div className="loading-screen" role="status">
      <span className="loading-text">{t('loading')}</span>
    </div>
  );
}

function RoutePage() {
  const { pathname } = useRoute();
  const route = findRoute(pathname);
  const Page = route ? kPages[route.path as RoutePath] : NotFoundPage;
  // One boundary per route: a page that suspends while its chunk arrives would otherwise keep the page
  // it replaces mounted (hidden, with its state) and show it again as it was when the route comes back.
  return (
    <Suspense key={route?.path ?? ''} fallback={<PageLoading />}>
      <Page />
    </Suspense>
  );
}

// The tray's Settings item calls this in the shown page.
(window as unknown as { openSettings?: () => void }).openSettings = () => navigate('/settings');

createRoot(document.getElementById('root')!).render(
  <PageShell>
    <RoutePage />
  </PageShell>,
);
