import { useEffect, useId, useRef } from 'react';
import { useTranslations } from '../i18n/locale_provider';
import { Icon } from './icons';

// A modal question inside the page: destructive actions wait for the user's yes.
export function ConfirmDialog(props: {
  open: boolean;
  title: string;
  description: string;
  confirmLabel: string;
  cancelLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { open, onCancel } = props;
  const dialogRef = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const t = useTranslations();
  const titleId = useId();
  const descriptionId = useId();
  useEffect(() => {
    if (!open) return;
    const before = document.activeElement as HTMLElement | null;
    // The answer is destructive: Enter right after opening keeps things as they are.
    cancelRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onCancel();
      } else if (e.key === 'Tab') {
        // Focus stays inside the dialog while it is open.
        const stops = [...(dialogRef.current?.querySelectorAll<HTMLElement>('button') ?? [])];
        const at = stops.indexOf(document.activeElement as HTMLElement);
        const next = (at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length;
        e.preventDefault();
        stops[next]?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      if (before?.isConnected) before.focus();
    };
  }, [open, onCancel]);
  if (!open) return null;
  return (
    <div className="dialog-overlay" onClick={onCancel}>
      <div
        ref={dialogRef}
        className="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
        onClick={(e) => e.stopPropagation()}
      >
        <button type="button" className="dialog-close" aria-label={t('common.close')} onClick={onCancel}>
          <Icon name="cross" size={14} />
        </button>
        <h2 id={titleId} className="dialog-title">
          {props.title}
        </h2>
        <p id={descriptionId} className="dialog-description">
          {props.description}
        </p>
        <div className="dialog-actions">
          <button type="button" ref={cancelRef} className="btn btn-outline" onClick={onCancel}>
            {props.cancelLabel}
          </button>
          <button type="button" className="btn btn-destructive" data-testid="confirm" onClick={props.onConfirm}>
            {props.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
