import { useEffect, useRef } from 'react';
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
  const confirmRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!props.open) return;
    confirmRef.current?.focus();
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && props.onCancel();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props.open, props.onCancel]);
  if (!props.open) return null;
  return (
    <div className="dialog-overlay" onClick={props.onCancel}>
      <div className="dialog" role="alertdialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <button type="button" className="dialog-close" aria-label="Close" onClick={props.onCancel}>
          <Icon name="cross" size={14} />
        </button>
        <h2 className="dialog-title">{props.title}</h2>
        <p className="dialog-description">{props.description}</p>
        <div className="dialog-actions">
          <button type="button" className="btn btn-outline" onClick={props.onCancel}>
            {props.cancelLabel}
          </button>
          <button type="button" ref={confirmRef} className="btn btn-destructive" data-testid="confirm" onClick={props.onConfirm}>
            {props.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
