import { type FormEvent, type ReactNode, useEffect, useId } from 'react';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';

// A modal form: Escape, the cross and a click outside close it.
export function FormDialog(props: {
  title: string;
  onClose: () => void;
  onSubmit: () => void;
  children: ReactNode;
  footer: ReactNode;
}) {
  const t = useTranslations();
  const titleId = useId();
  const { onClose } = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    props.onSubmit();
  };
  return (
    <div className="dialog-overlay" onClick={onClose}>
      <form
        className="dialog form-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onClick={(e) => e.stopPropagation()}
        onSubmit={submit}
        noValidate
      >
        <button type="button" className="dialog-close" aria-label={t('common.close')} onClick={onClose}>
          <Icon name="cross" size={14} />
        </button>
        <h2 id={titleId} className="dialog-title">
          {props.title}
        </h2>
        <div className="form-fields">{props.children}</div>
        <div className="dialog-actions">{props.footer}</div>
      </form>
    </div>
  );
}

export function Field(props: {
  label: string;
  error?: string | null;
  children: (id: string, describedBy?: string) => ReactNode;
}) {
  const id = useId();
  const errorId = `${id}-error`;
  return (
    <div className="form-field">
      <label htmlFor={id}>{props.label}</label>
      {props.children(id, props.error ? errorId : undefined)}
      {props.error && (
        <p id={errorId} className="field-error" role="alert">
          {props.error}
        </p>
      )}
    </div>
  );
}
