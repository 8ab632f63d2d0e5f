// Toast notices: a title, an optional description, and a kind that colours them.

export type ToastKind = 'success' | 'error' | 'info' | 'warning';

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  description?: string;
}

const kToastLifetimeMs = 5000;
let nextId = 1;
let toasts: Toast[] = [];
const listeners = new Set<() => void>();

function publish(next: Toast[]) {
  toasts = next;
  for (const fn of [...listeners]) fn();
}

function show(kind: ToastKind, title: string, options?: { description?: string }): number {
  const id = nextId++;
  publish([...toasts, { id, kind, title, description: options?.description }]);
  setTimeout(() => dismissToast(id), kToastLifetimeMs);
  return id;
}

export function dismissToast(id: number): void {
  if (toasts.some((t) => t.id === id)) publish(toasts.filter((t) => t.id !== id));
}

export const toast = {
  success: (title: string, options?: { description?: string }) => show('success', title, options),
  error: (title: string, options?: { description?: string }) => show('error', title, options),
  info: (title: string, options?: { description?: string }) => show('info', title, options),
  warning: (title: string, options?: { description?: string }) => show('warning', title, options),
};

export function currentToasts(): Toast[] {
  return toasts;
}

export function subscribeToasts(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// The text of whatever a failed call rejected with: core errors arrive as Error messages.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
