import { useEffect, useState, type ReactNode } from 'react';
import { navigate } from '../../platform/router';
import { dateFormat } from '../../i18n/formats';
import type { MessageKey } from '../../i18n/message_keys';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon, type IconName } from '../../shell/icons';
import { PageHeader } from '../../shell/page_header';
import { errorText, toast } from '../../state/toasts';

// The system's own date format, whatever the interface language.
export function createdDate(createdAt: string): string {
  return dateFormat(undefined, {}).format(new Date(createdAt));
}

interface ListedRecord {
  id: string;
  name: string;
  created_at: string;
}

// What tells the candidates' list from the vacancies' list; everything else is the same page.
type ListNamespace = 'candidates' | 'vacancies';

export interface RecordListKind<R extends ListedRecord, N extends ListNamespace> {
  namespace: N;
  load: () => Promise<R[]>;
  icon: IconName;
  emptyTitleKey: MessageKey<N>;
  emptyTextKey: MessageKey<N>;
  // Row classes and the data attribute the rows carry for their id.
  rowClass: string;
  nameClass: string;
  idAttribute: 'data-candidate-id' | 'data-vacancy-id';
  address: (id: string) => string;
}

function CreateButton({ namespace }: { namespace: ListNamespace }) {
  const t = useTranslations(namespace);
  return (
    <button type="button" className="btn btn-primary btn-sm" onClick={() => navigate(`/${namespace}?mode=create`)}>
      <Icon name="plus" size={14} />
      {t('createNew')}
    </button>
  );
}

export function RecordList<R extends ListedRecord, N extends ListNamespace>({ kind }: { kind: RecordListKind<R, N> }) {
  // The keys both lists have, and the list's own keys.
  const t = useTranslations<ListNamespace>(kind.namespace);
  const ownText = useTranslations(kind.namespace);
  const [records, setRecords] = useState<R[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    kind
      .load()
      .then((rows) => live && setRecords(rows))
      .catch((error: unknown) => {
        console.error(`Failed to fetch ${kind.namespace}:`, error);
        if (live) toast.error(t('errors.fetchFailed'), { description: errorText(error) });
      })
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read once per visit; a language switch reads nothing again
  }, []);

  let body: ReactNode;
  if (loading) {
    body = (
      <div className="candidates-center">
        <span className="spinner large" role="status" aria-label={t('title')} />
      </div>
    );
  } else if (records.length === 0) {
    body = (
      <div className="candidates-empty">
        <span className="candidates-empty-disc">
          <Icon name={kind.icon} size={28} />
        </span>
        <h2>{ownText(kind.emptyTitleKey)}</h2>
        <p>{ownText(kind.emptyTextKey)}</p>
        <CreateButton namespace={kind.namespace} />
      </div>
    );
  } else {
    body = (
      <ul className="candidate-list">
        {records.map((r, i) => (
          <li key={r.id} className={kind.rowClass} style={{ animationDelay: `${i * 30}ms` }}>
            <button
              type="button"
              className="candidate-row-open"
              {...{ [kind.idAttribute]: r.id }}
              onClick={() => navigate(kind.address(r.id))}
            >
              <span className="candidate-tile">
                <Icon name={kind.icon} size={16} />
              </span>
              <span className="candidate-row-text">
                <span className={kind.nameClass}>{r.name}</span>
                <span className="candidate-row-date">
                  {t('createdAt')} {createdDate(r.created_at)}
                </span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <div className="candidates-page">
      <PageHeader title={t('title')} actions={<CreateButton namespace={kind.namespace} />} />
      <div className="content-scroll">{body}</div>
    </div>
  );
}
