import { useId, useState, type FormEvent } from 'react';
import { useTranslations } from '../../i18n/locale_provider';
import { type CandidateFormValues, nameError } from './candidate_view';

// The name and CV fields with the submit and cancel buttons, shared by the create and edit forms. Each
// opening of a form mounts it afresh from `initial`.
export function CandidateForm(props: {
  initial: CandidateFormValues;
  submitLabel: string;
  busy: boolean;
  cvRows: number;
  onSubmit: (values: CandidateFormValues) => void;
  onCancel: () => void;
}) {
  const t = useTranslations('candidates');
  const [values, setValues] = useState(props.initial);
  // After a failed submit the rule is checked again on every change.
  const [checked, setChecked] = useState(false);
  const ids = { name: useId(), nameError: useId(), cv: useId() };
  const error = checked ? nameError(values) : null;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setChecked(true);
    if (nameError(values) || props.busy) return;
    props.onSubmit(values);
  };

  return (
    <form className="candidate-form" onSubmit={submit} noValidate>
      <div className="form-field">
        <label htmlFor={ids.name} className={error ? 'form-label form-label-error' : 'form-label'}>
          {t('name')}
        </label>
        <input
          id={ids.name}
          className="form-input"
          name="name"
          placeholder={t('namePlaceholder')}
          value={values.name}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? ids.nameError : undefined}
          onChange={(e) => setValues({ ...values, name: e.target.value })}
        />
        {error && (
          <p id={ids.nameError} className="form-message">
            {t(error)}
          </p>
        )}
      </div>
      <div className="form-field">
        <label htmlFor={ids.cv} className="form-label">
          {t('cvText')}
        </label>
        <textarea
          id={ids.cv}
          className={`form-textarea candidate-cv-rows-${props.cvRows}`}
          name="cv_text"
          rows={props.cvRows}
          placeholder={t('cvTextPlaceholder')}
          value={values.cv_text}
          onChange={(e) => setValues({ ...values, cv_text: e.target.value })}
        />
      </div>
      <div className="form-actions">
        <button type="submit" className="btn btn-primary" disabled={props.busy}>
          {props.submitLabel}
        </button>
        <button type="button" className="btn btn-outline" onClick={props.onCancel}>
          {t('cancel')}
        </button>
      </div>
    </form>
  );
}
