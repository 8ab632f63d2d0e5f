import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import type { ScorecardBlockModel } from '../../bridge/commands';
import { useTranslations } from '../../i18n/locale_provider';
import { ConfirmDialog } from '../../shell/confirm_dialog';
import { Icon } from '../../shell/icons';
import { toast } from '../../state/toasts';

export type { ScorecardBlockModel };

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function BlockFields(props: {
  name: string;
  prompt: string;
  namePlaceholder?: string;
  promptPlaceholder?: string;
  onName: (text: string) => void;
  onPrompt: (text: string) => void;
}) {
  const t = useTranslations();
  // Enter in these fields submits nothing.
  const noEnter = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter' && e.currentTarget.tagName === 'INPUT') e.preventDefault();
  };
  return (
    <>
      <input
        className="input"
        autoFocus
        aria-label={t('scorecard.customBlockName')}
        placeholder={props.namePlaceholder}
        value={props.name}
        onKeyDown={noEnter}
        onChange={(e) => props.onName(e.target.value)}
      />
      <textarea
        className="input no-resize"
        rows={2}
        aria-label={t('scorecard.customBlockPrompt')}
        placeholder={props.promptPlaceholder}
        value={props.prompt}
        onChange={(e) => props.onPrompt(e.target.value)}
      />
    </>
  );
}

// The user's own scorecard blocks: listed most used first, created, renamed, re-prompted and deleted in place.
export function BlockLibrary(props: {
  refreshKey: number;
  onBlockClick?: (block: ScorecardBlockModel) => void;
  onBlockCreated?: (blockId: string) => void;
  hasScorecards?: boolean;
}) {
  const t = useTranslations();
  const [blocks, setBlocks] = useState<ScorecardBlockModel[]>([]);
  const [loading, setLoading] = useState(true);
  const [creating, setCreating] = useState(false);
  const [draft, setDraft] = useState({ name: '', prompt: '' });
  const [editing, setEditing] = useState<{ id: string; name: string; prompt: string } | null>(null);
  const [marked, setMarked] = useState<string | null>(null);

  const read = useCallback(async () => {
    try {
      setBlocks(await invoke('get_block_library'));
    } catch (error) {
      toast.error(t('blockLibrary.errors.loadFailed'), { description: errorText(error) });
    } finally {
      setLoading(false);
    }
  }, [t]);
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the read's answer arrives later
    void read();
    // The library is read again only when the page asks for it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.refreshKey]);

  const create = async () => {
    const name = draft.name.trim();
    const prompt = draft.prompt.trim();
    if (!name || !prompt) return;
    let id: string;
    try {
      id = await invoke('create_library_block', { name, prompt });
    } catch (error) {
      return toast.error(t('blockLibrary.errors.createFailed'), { description: errorText(error) });
    }
    setDraft({ name: '', prompt: '' });
    setCreating(false);
    await read();
    props.onBlockCreated?.(id);
  };

  const save = async () => {
    if (!editing) return;
    const name = editing.name.trim();
    const prompt = editing.prompt.trim();
    if (!name || !prompt) return;
    try {
      await invoke('update_library_block', { blockId: editing.id, name, prompt });
    } catch (error) {
      return toast.error(t('blockLibrary.errors.updateFailed'), { description: errorText(error) });
    }
    setEditing(null);
    await read();
  };

  const remove = async () => {
    if (!marked) return;
    try {
      await invoke('delete_library_block', { blockId: marked });
    } catch (error) {
      return toast.error(t('blockLibrary.errors.deleteFailed'), { description: errorText(error) });
    }
    setBlocks((list) => list.filter((b) => b.id !== marked));
    setMarked(null);
  };

  if (loading || props.hasScorecards === false || (blocks.length === 0 && !creating && !editing)) return null;
  const clickable = Boolean(props.onBlockClick);
  return (
    <section className="block-library" aria-labelledby="block-library-title">
      <header className="block-library-header">
        <Icon name="document" size={16} />
        <h2 id="block-library-title">{t('blockLibrary.title')}</h2>
        <span className="muted small">{t('blockLibrary.blockCount', { count: blocks.length })}</span>
        {!creating && (
          <button type="button" className="btn btn-outline btn-sm" onClick={() => setCreating(true)}>
            {t('blockLibrary.addBlock')}
          </button>
        )}
      </header>
      <ul className="block-library-list">
        {blocks.map((block) =>
          editing?.id === block.id ? (
            <li key={block.id} className="block-editor">
              <BlockFields
                name={editing.name}
                prompt={editing.prompt}
                onName={(name) => setEditing({ ...editing, name })}
                onPrompt={(prompt) => setEditing({ ...editing, prompt })}
              />
              <div className="row-actions">
                <button
                  type="button"
                  className="btn btn-primary btn-sm"
                  disabled={!editing.name.trim() || !editing.prompt.trim()}
                  onClick={() => void save()}
                >
                  {t('common.save')}
                </button>
                <button type="button" className="btn btn-outline btn-sm" onClick={() => setEditing(null)}>
                  {t('common.cancel')}
                </button>
              </div>
            </li>
          ) : (
            <li key={block.id} className={`block-row${clickable ? ' clickable' : ''}`}>
              {clickable ? (
                <button type="button" className="block-row-name" onClick={() => props.onBlockClick?.(block)}>
                  {block.name}
                </button>
              ) : (
                <span className="block-row-name">{block.name}</span>
              )}
              <span className="block-row-actions">
                <button
                  type="button"
                  className="btn btn-ghost btn-icon-sm"
                  aria-label={t('blockLibrary.editBlock')}
                  onClick={() => setEditing({ id: block.id, name: block.name, prompt: block.prompt })}
                >
                  <Icon name="documentPen" size={14} />
                </button>
                <button
                  type="button"
                  className="btn btn-ghost btn-icon-sm destructive-hover"
                  aria-label={t('blockLibrary.deleteBlock')}
                  onClick={() => setMarked(block.id)}
                >
                  <Icon name="cross" size={14} />
                </button>
              </span>
            </li>
          ),
        )}
      </ul>
      {creating && (
        <div className="block-editor">
          <BlockFields
            name={draft.name}
            prompt={draft.prompt}
            namePlaceholder={t('blockLibrary.blockNamePlaceholder')}
            promptPlaceholder={t('blockLibrary.blockPromptPlaceholder')}
            onName={(name) => setDraft({ ...draft, name })}
            onPrompt={(prompt) => setDraft({ ...draft, prompt })}
          />
          <div className="row-actions">
            <button
              type="button"
              className="btn btn-primary btn-sm"
              disabled={!draft.name.trim() || !draft.prompt.trim()}
              onClick={() => void create()}
            >
              {t('blockLibrary.addBlock')}
            </button>
            <button
              type="button"
              className="btn btn-outline btn-sm"
              onClick={() => {
                setDraft({ name: '', prompt: '' });
                setCreating(false);
              }}
            >
              {t('common.cancel')}
            </button>
          </div>
        </div>
      )}
      <ConfirmDialog
        open={marked !== null}
        title={t('blockLibrary.confirmDeleteTitle')}
        description={t('blockLibrary.confirmDeleteDescription')}
        confirmLabel={t('common.delete')}
        cancelLabel={t('common.cancel')}
        onConfirm={() => void remove()}
        onCancel={() => setMarked(null)}
      />
    </section>
  );
}
