import { useSyncExternalStore } from 'react';
import { currentToasts, dismissToast, subscribeToasts } from '../state/toasts';
import type { Toast } from '../state/toasts';
import { Icon } from './icons';

export function Toaster() {
  const toasts = useSyncExternalStore(subscribeToasts, currentToasts);
  return (
    <>
      <ToastList toasts={toasts.filter((t) => !t.corner)} className="toaster" />
      <ToastList toasts={toasts.filter((t) => t.corner)} className="toaster toaster-corner" />
    </>
  );
}

function ToastList({ toasts, className }: { toasts: Toast[]; className: string }) {
  return (
    <ol className={className} aria-live="polite">
      {toasts.map((t) => (
        <li key={t.id} className={`toast toast-${t.kind}`} data-kind={t.kind}>
          <div className="toast-body">
            <div className="toast-title">{t.title}</div>
            {t.description && <div className="toast-description">{t.description}</div>}
          </div>
          {t.action && (
            <button
              type="button"
              className="btn btn-outline btn-sm toast-action"
              onClick={() => {
                dismissToast(t.id);
                t.action!.onClick();
              }}
            >
              {t.action.label}
            </button>
          )}
          <button type="button" className="toast-close" aria-label="Close" onClick={() => dismissToast(t.id)}>
            <Icon name="cross" size={14} />
          </button>
        </li>
      ))}
    </ol>
  );
}
