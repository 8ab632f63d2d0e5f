import { useSyncExternalStore } from 'react';

// Client-side navigation over the History API: the shell and its state survive route changes.

export interface Route {
  pathname: string;
  search: string;
}

// Route documents may be addressed as files (`/index.html`, `/meeting.html`); the route is the same.
export function routeOf(pathname: string): string {
  let path = pathname.replace(/\.html$/, '');
  if (path === '/index' || path === '') path = '/';
  if (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1);
  return path;
}

const listeners = new Set<() => void>();
let current: Route | null = null;

function read(): Route {
  const next = { pathname: routeOf(window.location.pathname), search: window.location.search };
  if (!current || current.pathname !== next.pathname || current.search !== next.search) current = next;
  return current;
}

function notify() {
  for (const fn of [...listeners]) fn();
}

export function navigate(target: string): void {
  window.history.pushState(null, '', target);
  notify();
}

// Changes the address without a new history entry (a page keeping its own parameters in the address).
export function replaceRoute(target: string): void {
  window.history.replaceState(null, '', target);
  notify();
}

function subscribe(fn: () => void) {
  listeners.add(fn);
  if (listeners.size === 1) window.addEventListener('popstate', notify);
  return () => {
    listeners.delete(fn);
    if (listeners.size === 0) window.removeEventListener('popstate', notify);
  };
}

export function useRoute(): Route {
  return useSyncExternalStore(subscribe, read);
}
