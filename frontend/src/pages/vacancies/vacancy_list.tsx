import { useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import type { VacancyRow } from '../../bridge/commands';
import { navigate } from '../../app/router';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { PageHeader } from '../../shell/page_header';
import { errorText, toast } from '../../shell/toasts';
import { createdDate } from '../candidates/candidate_list';
import { vacancyAddress } from './vacancy_view';

function CreateButton() {
  const t = useTranslations('vacancies');
  return (
    <button type="button" className="btn btn-primary btn-sm" onClick={() => navigate('/vacancies?mode=create')}>
      <Icon name="plus" size={14} />
      {t('createNew')}
    </button>
  );
}

export function VacancyList() {
  const t = useTranslations('vacancies');
  const [vacancies, setVacancies] = useState<VacancyRow[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    invoke('get_vacancies')
      .then((rows) => live && setVacancies(rows))
      .catch((error: unknown) => {
        console.error('Failed to fetch vacancies:', error);
        if (live) toast.error(t('errors.fetchFailed'), { description: errorText(error) });
      })
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read once per visit; a language switch reads nothing again
  }, []);

  return (
    <div className="candidates-page">
      <PageHeader title={t('title')} actions={<CreateButton />} />
      <div className="content-scroll">
        {loading ? (
          <div className="candidates-center">
            <span className="spinner large" role="status" aria-label={t('title')} />
          </div>
        ) : vacancies.length === 0 ? (
          <div className="candidates-empty">
            <span className="candidates-empty-disc">
              <Icon name="briefcase" size={28} />
            </span>
            <h2>{t('noVacancies')}</h2>
            <p>{t('noVacanciesDescription')}</p>
            <CreateButton />
          </div>
        ) : (
          <ul className="candidate-list">
            {vacancies.map((v, i) => (
              <li key={v.id} className="candidate-row vacancy-row" style={{ animationDelay: `${i * 30}ms` }}>
                <button type="button" className="candidate-row-open" data-vacancy-id={v.id} onClick={() => navigate(vacancyAddress(v.id))}>
                  <span className="candidate-tile">
                    <Icon name="briefcase" size={16} />
                  </span>
                  <span className="candidate-row-text">
                    <span className="candidate-row-name vacancy-row-name">{v.name}</span>
                    <span className="candidate-row-date">
                      {t('createdAt')} {createdDate(v.created_at)}
                    </span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
