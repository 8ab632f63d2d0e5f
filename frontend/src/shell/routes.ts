// The one route table: the router picks pages from it, the sidebar draws its items from it, and the
// build makes one document per entry. Plain data, so the build configuration can read it too.
import type { MessageKey } from '../i18n/message_keys';
import type { IconName } from './icons';

export interface NavPlace {
  place: 'menu' | 'footer';
  titleKey: MessageKey;
  icon: IconName;
  // The settings item is never highlighted, not even on its own route.
  highlight: boolean;
}

export interface RouteEntry {
  path: string;
  document: string;
  nav?: NavPlace;
}

// In sidebar order.
export const kRoutes = [
  { path: '/', document: 'index', nav: { place: 'menu', titleKey: 'home.home', icon: 'house', highlight: true } },
  {
    path: '/vacancies',
    document: 'vacancies',
    nav: { place: 'menu', titleKey: 'vacancies.title', icon: 'briefcase', highlight: true },
  },
  {
    path: '/candidates',
    document: 'candidates',
    nav: { place: 'menu', titleKey: 'candidates.title', icon: 'person', highlight: true },
  },
  {
    path: '/settings',
    document: 'settings',
    nav: { place: 'footer', titleKey: 'settings.title', icon: 'gear', highlight: false },
  },
  { path: '/meeting', document: 'meeting' },
] as const satisfies readonly RouteEntry[];

export type RoutePath = (typeof kRoutes)[number]['path'];

// Any other path shows the not-found page, which has a document of its own.
export const kNotFoundDocument = '404';

export const kDocuments: readonly string[] = [...kRoutes.map((r) => r.document), kNotFoundDocument];

export function findRoute(pathname: string): RouteEntry | undefined {
  return (kRoutes as readonly RouteEntry[]).find((r) => r.path === pathname);
}
