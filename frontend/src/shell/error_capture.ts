// Page-wide error capture: uncaught errors and unhandled rejections go to the program's log.

export interface ErrorEventLike {
  message?: string;
  filename?: string;
  lineno?: number;
  colno?: number;
  error?: unknown;
}

export function describeErrorEvent(event: ErrorEventLike): string {
  const lines = [event.message ?? ''];
  if (event.filename) lines.push(`at ${event.filename}:${event.lineno ?? 0}:${event.colno ?? 0}`);
  const stack = event.error instanceof Error ? event.error.stack : undefined;
  if (stack) lines.push(stack);
  return lines.join('\n');
}

export function describeRejection(reason: unknown): string {
  if (reason instanceof Error) return `Unhandled rejection: ${reason.message}\n${reason.stack ?? ''}`;
  return `Unhandled rejection: ${String(reason)}`;
}

export function describeRenderError(error: Error, componentStack?: string | null): string {
  return [`Render error: ${error.message}`, error.stack ?? '', `Component stack: ${componentStack ?? ''}`].join('\n');
}

import type { Invoke } from '../bridge/commands';

export function writeErrorLog(invoke: Invoke, message: string, prefix: string): void {
  invoke('write_frontend_log', { level: 'error', message }).catch((error) =>
    console.error(`[${prefix}] Failed to write log:`, error),
  );
}

export function installGlobalErrorCapture(target: Window, invoke: Invoke): () => void {
  const onError = (event: ErrorEvent) => writeErrorLog(invoke, describeErrorEvent(event), 'GlobalErrorCapture');
  const onRejection = (event: PromiseRejectionEvent) =>
    writeErrorLog(invoke, describeRejection(event.reason), 'GlobalErrorCapture');
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
