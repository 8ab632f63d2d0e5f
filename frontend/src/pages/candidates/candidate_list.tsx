import { useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import type { CandidateRow } from '../../bridge/commands';
import { navigate } from '../../app/router';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { PageHeader } from '../../shell/page_header';
import { errorText, toast } from '../../shell/toasts';
import { candidateAddress } from './candidate_view';

// The system's own date format, whatever the interface language.
export function createdDate(createdAt: string): string {
  return new Date(createdAt).toLocaleDateString();
}

function CreateButton() {
  const t = useTranslations('candidates');
  return (
    <button type="button" className="btn btn-primary btn-sm" onClick={() => navigate('/candidates?mode=create')}>
      <Icon name="plus" size={14} />
      {t('createNew')}
    </button>
  );
}

export function CandidateList() {
  const t = useTranslations('candidates');
  const [candidates, setCandidates] = useState<CandidateRow[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    invoke('get_candidates')
      .then((rows) => live && setCandidates(rows))
      .catch((error: unknown) => {
        console.error('Failed to fetch candidates:', error);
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
        ) : candidates.length === 0 ? (
          <div className="candidates-empty">
            <span className="candidates-empty-disc">
              <Icon name="person" size={28} />
            </span>
            <h2>{t('empty')}</h2>
            <p>{t('emptyDescription')}</p>
            <CreateButton />
          </div>
        ) : (
          <ul className="candidate-list">
            {candidates.map((c, i) => (
              <li key={c.id} className="candidate-row" style={{ animationDelay: `${i * 30}ms` }}>
                <button type="button" className="candidate-row-open" data-candidate-id={c.id} onClick={() => navigate(candidateAddress(c.id))}>
                  <span className="candidate-tile">
                    <Icon name="person" size={16} />
                  </span>
                  <span className="candidate-row-text">
                    <span className="candidate-row-name">{c.name}</span>
                    <span className="candidate-row-date">
                      {t('createdAt')} {createdDate(c.created_at)}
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
