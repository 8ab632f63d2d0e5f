import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import type { VacancyBlockRow, VacancyRow } from '../../bridge/commands';
import { navigate } from '../../platform/router';
import { useTranslations } from '../../i18n/locale_provider';
import { PageHeader } from '../../shell/page_header';
import { errorText, toast } from '../../state/toasts';
import { createdDate } from '../candidates/record_list';
import { BlockLibrary, type ScorecardBlockModel } from '../library/block_library';
import { MarkdownContent } from '../meeting/markdown_content';
import { VacancyBlockList } from './vacancy_block_list';
import { withEnabled } from './vacancy_view';

// One vacancy (the page gives it a new key per id): its description, its blocks and the block library.
export function VacancyDetail({ id }: { id: string }) {
  const t = useTranslations();
  const [vacancy, setVacancy] = useState<VacancyRow | null>(null);
  const [loading, setLoading] = useState(true);
  const [blocks, setBlocks] = useState<VacancyBlockRow[]>([]);
  const [blocksLoading, setBlocksLoading] = useState(true);
  const [refreshKey, setRefreshKey] = useState(0);
  const live = useRef(true);

  const readBlocks = useCallback(async () => {
    try {
      const rows = await invoke('get_vacancy_blocks', { vacancyId: id });
      if (live.current) setBlocks(rows);
    } catch (error) {
      if (live.current) toast.error(t('scorecardBlocks.errors.loadFailed'), { description: errorText(error) });
    } finally {
      if (live.current) setBlocksLoading(false);
    }
  }, [id, t]);

  useEffect(() => {
    live.current = true;
    invoke('get_vacancy', { vacancyId: id })
      .then((row) => {
        if (!live.current) return;
        setVacancy(row);
        setLoading(false);
        void readBlocks();
      })
      .catch((error: unknown) => {
        if (!live.current) return;
        toast.error(t('vacancies.errors.loadFailed'), { description: errorText(error) });
        navigate('/vacancies');
      });
    return () => {
      live.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read per id; a language switch reads nothing again
  }, [id]);

  // The switch moves at once; a refusal puts the list back as it was.
  const toggle = async (block: VacancyBlockRow, enabled: boolean) => {
    const before = blocks;
    setBlocks(withEnabled(before, block.id, enabled));
    try {
      await invoke('toggle_vacancy_block', { vacancyId: id, blockId: block.id, enabled });
    } catch (error) {
      if (!live.current) return;
      setBlocks(before);
      toast.error(t('scorecardBlocks.errors.toggleFailed'), { description: errorText(error) });
    }
  };

  const remove = async (block: VacancyBlockRow) => {
    try {
      await invoke('remove_custom_block', { vacancyId: id, blockId: block.id });
    } catch (error) {
      if (live.current) toast.error(t('scorecardBlocks.errors.removeFailed'), { description: errorText(error) });
      return;
    }
    await readBlocks();
  };

  const attach = async (block: ScorecardBlockModel) => {
    try {
      await invoke('attach_library_block', { vacancyId: id, blockId: block.id });
    } catch (error) {
      if (live.current) toast.error(t('scorecardBlocks.attachFailed'), { description: errorText(error) });
      return;
    }
    await readBlocks();
    if (live.current) setRefreshKey((k) => k + 1);
  };

  if (loading) {
    return (
      <div className="candidates-center candidates-full">
        <span className="spinner large" role="status" aria-label={t('vacancies.title')} />
      </div>
    );
  }
  if (!vacancy) return null;

  return (
    <div className="candidates-page">
      <PageHeader
        title={vacancy.name}
        crumbs={[{ label: t('vacancies.title'), route: '/vacancies' }, { label: vacancy.name }]}
      />
      <div className="content-scroll">
        <div className="candidate-column vacancy-column">
          <p className="candidate-created">
            {t('vacancies.createdAt')} {createdDate(vacancy.created_at)}
          </p>
          <h2 className="candidate-cv-heading">{t('vacancies.description')}</h2>
          <div className="vacancy-description">
            <MarkdownContent content={vacancy.description} />
          </div>
          <h2 className="candidate-cv-heading vacancy-blocks-heading">{t('scorecardBlocks.title')}</h2>
          {blocksLoading ? (
            <span className="spinner" role="status" aria-label={t('scorecardBlocks.title')} />
          ) : (
            <VacancyBlockList blocks={blocks} onToggle={(b, v) => void toggle(b, v)} onRemove={(b) => void remove(b)} />
          )}
          <div className="vacancy-library">
            <BlockLibrary
              refreshKey={refreshKey}
              onBlockClick={(b) => void attach(b)}
              onBlockCreated={() => void readBlocks()}
              hasScorecards
            />
          </div>
        </div>
      </div>
    </div>
  );
}
