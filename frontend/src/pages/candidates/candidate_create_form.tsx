import { useState } from 'react';
import { invoke } from '../../bridge';
import { navigate } from '../../platform/router';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { errorText, toast } from '../../state/toasts';
import { CandidateForm } from './candidate_form';
import { candidateAddress, type CandidateFormValues } from './candidate_view';

export function CandidateCreateForm() {
  const t = useTranslations('candidates');
  const [busy, setBusy] = useState(false);

  const create = async (values: CandidateFormValues) => {
    setBusy(true);
    try {
      const id = await invoke('create_candidate', { name: values.name, cvText: values.cv_text });
      toast.success(t('createSuccess'));
      navigate(candidateAddress(id));
    } catch (error) {
      toast.error(t('errors.createFailed'), { description: errorText(error) });
      setBusy(false);
    }
  };

  return (
    <div className="candidates-page">
      <div className="candidate-topbar">
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => navigate('/candidates')}>
          <Icon name="back" size={14} />
          {t('backToList')}
        </button>
        <span className="candidate-topbar-divider" aria-hidden="true" />
        <h1 className="page-title candidate-topbar-title">{t('createNew')}</h1>
      </div>
      <div className="content-scroll">
        <div className="candidate-column candidate-column-narrow">
          <CandidateForm
            initial={{ name: '', cv_text: '' }}
            submitLabel={t('create')}
            busy={busy}
            cvRows={10}
            onSubmit={(values) => void create(values)}
            onCancel={() => navigate('/candidates')}
          />
        </div>
      </div>
    </div>
  );
}
