// Toast notices: a title, an optional description, and a kind that colours them.

export type ToastKind = 'success' | 'error' | 'info' | 'warning';

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  description?: string;
  action?: ToastAction;
  corner?: boolean;
}

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ToastOptions {
  description?: string;
  durationMs?: number;
  action?: ToastAction;
  // Bottom right, above the page's floating controls, instead of the host's bottom centre.
  corner?: boolean;
}

const kToastLifetimeMs = 5000;
// A core text can be any length; a toast shows its start.
const kToastTextLimit = 300;

export function cutText(text: string, limit = kToastTextLimit): string {
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}
let nextId = 1;
let toasts: Toast[] = [];
const listeners = new Set<() => void>();

function publish(next: Toast[]) {
  toasts = next;
  for (const fn of [...listeners]) fn();
}

function show(kind: ToastKind, title: string, options?: ToastOptions): number {
  const id = nextId++;
  const description = options?.description === undefined ? undefined : cutText(options.description);
  publish([
    ...toasts,
    { id, kind, title: cutText(title), description, action: options?.action, corner: options?.corner },
  ]);
  setTimeout(() => dismissToast(id), options?.durationMs ?? kToastLifetimeMs);
  return id;
}

export function dismissToast(id: number): void {
  if (toasts.some((t) => t.id === id)) publish(toasts.filter((t) => t.id !== id));
}

export const toast = {
  success: (title: string, options?: ToastOptions) => show('success', title, options),
  error: (title: string, options?: ToastOptions) => show('error', title, options),
  info: (title: string, options?: ToastOptions) => show('info', title, options),
  warning: (title: string, options?: ToastOptions) => show('warning', title, options),
};

export function currentToasts(): Toast[] {
  return toasts;
}

export function subscribeToasts(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// The text of whatever a failed call rejected with: a command's failure is the core's text (a string),
// a page-side failure an Error.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

// For toasts that show a page-side error's message but put the page's own words over a command's text.
export function pageErrorOr(error: unknown, fallback: string): string {
  return error instanceof Error ? error.message : fallback;
}
