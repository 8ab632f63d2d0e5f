import { useEffect, useState } from 'react';
import { invoke } from '../../../bridge';
import { navigate } from '../../../platform/router';
import { useTranslations } from '../../../i18n/locale_provider';
import { Icon } from '../../../shell/icons';
import type { StepProps } from './onboarding_state';

export function VacancyStep({ done, round, complete }: StepProps) {
  const t = useTranslations('onboarding');
  const [checked, setChecked] = useState(false);

  useEffect(() => {
    let live = true;
    invoke('get_vacancies')
      .then((rows) => live && rows.length > 0 && complete('vacancy'))
      // A failed read offers the link.
      .catch(() => undefined)
      .finally(() => live && setChecked(true));
    return () => {
      live = false;
    };
  }, [round, complete]);

  if (done) {
    return (
      <p className="onboarding-done">
        <Icon name="check" size={14} />
        {t('vacancyCreated')}
      </p>
    );
  }
  if (!checked) return null;
  return (
    <div className="onboarding-offer">
      <p className="onboarding-muted">{t('vacancyDescription')}</p>
      <button type="button" className="btn btn-outline btn-sm" onClick={() => navigate('/vacancies?mode=create')}>
        <Icon name="briefcase" size={14} />
        {t('vacancyCreateLink')}
      </button>
    </div>
  );
}
