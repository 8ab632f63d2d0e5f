import { useId, useState, type FormEvent } from 'react';
import { invoke } from '../../bridge';
import { navigate } from '../../platform/router';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { errorText, toast } from '../../state/toasts';
import {
  isDuplicateName,
  vacancyAddress,
  vacancyFormErrors,
  type VacancyFieldErrors,
  type VacancyFormValues,
} from './vacancy_view';

function Field(props: {
  label: string;
  error: string | null;
  children: (ids: { input: string; message: string }) => React.ReactNode;
}) {
  const ids = { input: useId(), message: useId() };
  return (
    <div className="form-field">
      <label htmlFor={ids.input} className={props.error ? 'form-label form-label-error' : 'form-label'}>
        {props.label}
      </label>
      {props.children(ids)}
      {props.error && (
        <p id={ids.message} className="form-message">
          {props.error}
        </p>
      )}
    </div>
  );
}

export function VacancyCreateForm() {
  const t = useTranslations('vacancies');
  const [values, setValues] = useState<VacancyFormValues>({ name: '', description: '' });
  // After a failed submit the rules are checked again on every change; a taken name stays until the next submit.
  const [checked, setChecked] = useState(false);
  const [taken, setTaken] = useState(false);
  const [busy, setBusy] = useState(false);
  const errors: VacancyFieldErrors = checked ? vacancyFormErrors(values) : {};
  if (taken && !errors.name) errors.name = 'duplicateName';
  const message = (key: keyof VacancyFormValues) => (errors[key] ? t(`errors.${errors[key]}`) : null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setChecked(true);
    setTaken(false);
    if (busy || Object.keys(vacancyFormErrors(values)).length > 0) return;
    setBusy(true);
    try {
      const id = await invoke('create_vacancy', { name: values.name, description: values.description });
      toast.success(t('createSuccess'));
      navigate(vacancyAddress(id));
    } catch (error) {
      if (isDuplicateName(errorText(error))) setTaken(true);
      else toast.error(t('errors.createFailed'));
      setBusy(false);
    }
  };

  const invalid = (key: keyof VacancyFormValues, messageId: string) =>
    errors[key] ? { 'aria-invalid': true, 'aria-describedby': messageId } : {};

  return (
    <div className="candidates-page">
      <div className="candidate-topbar">
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => navigate('/vacancies')}>
          <Icon name="back" size={14} />
          {t('backToList')}
        </button>
        <span className="candidate-topbar-divider" aria-hidden="true" />
        <h1 className="page-title candidate-topbar-title">{t('createNew')}</h1>
      </div>
      <div className="content-scroll">
        <div className="candidate-column candidate-column-narrow">
          <form className="candidate-form" onSubmit={(e) => void submit(e)} noValidate>
            <Field label={t('name')} error={message('name')}>
              {(ids) => (
                <input
                  id={ids.input}
                  className="form-input"
                  name="name"
                  placeholder={t('namePlaceholder')}
                  value={values.name}
                  {...invalid('name', ids.message)}
                  onChange={(e) => {
                    setValues({ ...values, name: e.target.value });
                    setTaken(false);
                  }}
                />
              )}
            </Field>
            <Field label={t('description')} error={message('description')}>
              {(ids) => (
                <textarea
                  id={ids.input}
                  className="form-textarea candidate-cv-rows-10"
                  name="description"
                  rows={10}
                  placeholder={t('descriptionPlaceholder')}
                  value={values.description}
                  {...invalid('description', ids.message)}
                  onChange={(e) => setValues({ ...values, description: e.target.value })}
                />
              )}
            </Field>
            <div className="form-actions">
              <button type="submit" className="btn btn-primary" disabled={busy}>
                {t('save')}
              </button>
              <button type="button" className="btn btn-outline" onClick={() => navigate('/vacancies')}>
                {t('cancel')}
              </button>
            </div>
          </form>
        </div>
      </div>
    </div>
  );
}
