import { useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import type { CandidateRow } from '../../bridge/commands';
import { navigate } from '../../platform/router';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { PageHeader } from '../../shell/page_header';
import { errorText, toast } from '../../state/toasts';
import { CandidateForm } from './candidate_form';
import { MarkdownContent } from '../meeting/markdown_content';
import { createdDate } from './record_list';
import type { CandidateFormValues } from './candidate_view';

// One candidate, read when the view opens (the page gives it a new key per id); edited in place.
export function CandidateDetail({ id }: { id: string }) {
  const t = useTranslations('candidates');
  const [record, setRecord] = useState<CandidateRow | null>(null);
  const [loading, setLoading] = useState(true);
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    invoke('get_candidate', { candidateId: id })
      .then((row) => {
        if (!live) return;
        setRecord(row);
        setLoading(false);
      })
      .catch((error: unknown) => {
        if (!live) return;
        toast.error(t('errors.loadFailed'), { description: errorText(error) });
        navigate('/candidates');
      });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read per id; a language switch reads nothing again
  }, [id]);

  if (loading) {
    return (
      <div className="candidates-center candidates-full">
        <span className="spinner large" role="status" aria-label={t('title')} />
      </div>
    );
  }
  if (!record) return null;

  const save = async (values: CandidateFormValues) => {
    setSaving(true);
    try {
      await invoke('update_candidate', { candidateId: id, name: values.name, cvText: values.cv_text });
      setRecord({ ...record, name: values.name, cv_text: values.cv_text });
      toast.success(t('editSuccess'));
      setEditing(false);
    } catch (error) {
      toast.error(t('updateError'), { description: errorText(error) });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="candidates-page">
      <PageHeader
        title={record.name}
        crumbs={[{ label: t('title'), route: '/candidates' }, { label: record.name }]}
        actions={
          !editing && (
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => setEditing(true)}>
              <Icon name="documentPen" size={14} />
              {t('edit')}
            </button>
          )
        }
      />
      {/* Focusable, so a long CV can be scrolled from the keyboard. */}
      <div className="content-scroll" {...(editing ? {} : { tabIndex: 0, role: 'region', 'aria-label': t('cvText') })}>
        <div className="candidate-column">
          {editing ? (
            <CandidateForm
              initial={{ name: record.name, cv_text: record.cv_text }}
              submitLabel={t('save')}
              busy={saving}
              cvRows={15}
              onSubmit={(values) => void save(values)}
              onCancel={() => setEditing(false)}
            />
          ) : (
            <>
              <p className="candidate-created">
                {t('createdAt')} {createdDate(record.created_at)}
              </p>
              <h2 className="candidate-cv-heading">{t('cvText')}</h2>
              {record.cv_text !== '' ? (
                <div className="candidate-cv">
                  <MarkdownContent content={record.cv_text} />
                </div>
              ) : (
                <p className="candidate-cv-empty">{t('cvTextEmpty')}</p>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
