import { createRoot } from 'react-dom/client';
// Self-hosted variable fonts (every weight in one file per script); no outside loads.
import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/libre-franklin/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import '../styles/app.css';
import { type ComponentType, lazy, Suspense } from 'react';
import { loadTextGroup, preloadTextGroup } from '../i18n/dictionary';
import { useTranslations } from '../i18n/locale_provider';
import { NotFoundPage } from '../pages/route_stubs';
import { PageShell } from '../shell/page_shell';
import { navigate, routeOf, useRoute } from '../platform/router';
import { findRoute, kRoutes, type RoutePath } from '../shell/routes';

// Each page is its own chunk, fetched only by the route that shows it (its document preloads it, see
// vite.config.ts), together with the group of texts its code names: the page never shows before its
// words. Every route of the table has its page; the compiler refuses a route without one.
type PageGroup = (typeof kRoutes)[number]['document'];
const page = (group: PageGroup, load: () => Promise<ComponentType>) =>
  lazy(() => Promise.all([load(), loadTextGroup(group)]).then(([component]) => ({ default: component })));
const kPages: Record<RoutePath, ComponentType> = {
  '/': page('index', () => import('../pages/home/home_page').then((m) => m.loadHomePage())),
  '/meeting': page('meeting', () => import('../pages/meeting/meeting_page').then((m) => m.MeetingPage)),
  '/candidates': page('candidates', () => import('../pages/candidates/candidates_page').then((m) => m.CandidatesPage)),
  '/vacancies': page('vacancies', () => import('../pages/vacancies/vacancies_page').then((m) => m.VacanciesPage)),
  '/settings': page('settings', () => import('../pages/settings/settings_page').then((m) => m.SettingsPage)),
};

// The shown route's texts are fetched beside the shell's; the shell paints once its own have come.
const initialRoute = findRoute(routeOf(window.location.pathname));
if (initialRoute) preloadTextGroup(initialRoute.document);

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
