import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { toast } from '../../state/toasts';
import { type Selection, blockDisplayName } from './scorecard_text';
import type { InterviewBlockRow, ScorecardHandle } from './use_scorecard';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Writes one block's section when the scorecard has no finished one for it.
export async function generateMissingBlock(
  card: ScorecardHandle,
  meetingId: string,
  selection: Selection,
  blockId: string,
  check = true,
) {
  const scorecard = card.scorecard;
  if (!scorecard) return;
  if (check && card.sections.some((s) => s.scorecard_block_id === blockId && s.status === 'completed' && s.content))
    return;
  await invoke('generate_missing_scorecard_block', {
    scorecardId: scorecard.id,
    blockId,
    meetingId,
    vacancyId: selection.vacancyId,
    candidateId: selection.candidateId,
  });
}

export function InterviewBlocksMenu(props: {
  meetingId: string;
  card: ScorecardHandle;
  selection: Selection;
  onAddOwn: () => void;
}) {
  const t = useTranslations();
  const { card, meetingId, selection } = props;
  const [open, setOpen] = useState(false);
  const [blocks, setBlocks] = useState<InterviewBlockRow[]>([]);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const outside = (e: Event) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const openMenu = async () => {
    setOpen(true);
    try {
      setBlocks(await invoke('get_interview_blocks', { meetingId, vacancyId: selection.vacancyId }));
    } catch (error) {
      console.error('Failed to load interview blocks:', error);
    }
  };

  const toggle = async (block: InterviewBlockRow) => {
    const visible = !block.visible;
    try {
      await invoke('set_interview_block_visibility', { meetingId, blockId: block.id, visible });
    } catch (error) {
      return console.error('Failed to change block visibility:', error);
    }
    setBlocks((list) => list.map((b) => (b.id === block.id ? { ...b, visible } : b)));
    card.noteVisibility(block.id, visible);
    if (visible)
      generateMissingBlock(card, meetingId, selection, block.id).catch((error: unknown) =>
        console.error('Failed to generate missing block:', errorText(error)),
      );
  };

  const remove = async (block: InterviewBlockRow) => {
    try {
      await invoke('remove_interview_block', { meetingId, blockId: block.id });
    } catch (error) {
      return console.error('Failed to remove block from interview:', error);
    }
    setBlocks((list) => list.filter((b) => b.id !== block.id));
    card.noteVisibility(block.id, false);
  };

  return (
    <div className="blocks-menu" ref={box}>
      <button
        type="button"
        className="btn btn-ghost btn-icon"
        title={t('scorecard.configureBlocks')}
        aria-label={t('scorecard.configureBlocks')}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={card.generating}
        onClick={() => (open ? setOpen(false) : void openMenu())}
      >
        <Icon name="gear" size={16} />
      </button>
      {open && (
        <div className="menu blocks-menu-list" role="menu" aria-label={t('scorecard.configureBlocks')}>
          {blocks.map((block) => (
            <div key={block.id} className="blocks-menu-row">
              <button
                type="button"
                role="menuitemcheckbox"
                aria-checked={block.visible}
                className="menu-item"
                onClick={() => void toggle(block)}
              >
                <span className="check-box" aria-hidden="true">
                  {block.visible && <Icon name="check" size={12} />}
                </span>
                <span className="block-name">{blockDisplayName(block.name, t)}</span>
              </button>
              {block.is_custom && !block.is_default && (
                <button
                  type="button"
                  role="menuitem"
                  className="btn btn-ghost btn-icon-sm"
                  aria-label={t('scorecard.removeFromInterview')}
                  title={t('scorecard.removeFromInterview')}
                  onClick={() => void remove(block)}
                >
                  <Icon name="cross" size={12} />
                </button>
              )}
            </div>
          ))}
          <div className="menu-separator" role="separator" />
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => {
              setOpen(false);
              props.onAddOwn();
            }}
          >
            {t('scorecard.addYourOwn')}
          </button>
        </div>
      )}
    </div>
  );
}

export interface OwnBlockDraft {
  name: string;
  prompt: string;
}

export function CustomBlockForm(props: {
  draft: OwnBlockDraft;
  onChange: (draft: OwnBlockDraft) => void;
  onAdd: () => Promise<void>;
  onCancel: () => void;
}) {
  const t = useTranslations();
  const [busy, setBusy] = useState(false);
  const { draft, onChange } = props;
  return (
    <form
      className="custom-block-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!draft.name.trim() || busy) return;
        setBusy(true);
        void props.onAdd().finally(() => setBusy(false));
      }}
    >
      <input
        className="input"
        autoFocus
        aria-label={t('scorecard.customBlockName')}
        placeholder={t('scorecard.customBlockNamePlaceholder')}
        value={draft.name}
        onChange={(e) => onChange({ ...draft, name: e.target.value })}
      />
      <textarea
        className="input"
        rows={2}
        aria-label={t('scorecard.customBlockPrompt')}
        placeholder={t('scorecard.customBlockPromptPlaceholder')}
        value={draft.prompt}
        onChange={(e) => onChange({ ...draft, prompt: e.target.value })}
      />
      <div className="row-actions">
        <button type="submit" className="btn btn-primary btn-sm" disabled={!draft.name.trim() || busy}>
          {t('scorecard.addBlock')}
        </button>
        <button type="button" className="btn btn-outline btn-sm" onClick={props.onCancel}>
          {t('common.cancel')}
        </button>
      </div>
    </form>
  );
}

// Adds an own block to the interview, writes its section and refreshes the library.
export async function addOwnBlock(
  card: ScorecardHandle,
  meetingId: string,
  selection: Selection,
  draft: OwnBlockDraft,
) {
  try {
    const blockId = (await invoke('create_interview_custom_block', {
      meetingId,
      name: draft.name.trim(),
      prompt: draft.prompt.trim(),
    })) as string;
    if (card.scorecard) await generateMissingBlock(card, meetingId, selection, blockId, false);
    await card.rereadVisible();
    return true;
  } catch (error) {
    toast.error(errorText(error));
    return false;
  }
}

// A block just created in the library joins the interview and gets its section.
export async function linkLibraryBlock(
  card: ScorecardHandle,
  meetingId: string,
  selection: Selection,
  blockId: string,
) {
  if (!card.scorecard) return;
  try {
    await invoke('add_interview_block', { meetingId, blockId });
    await generateMissingBlock(card, meetingId, selection, blockId, false);
    await card.rereadVisible();
  } catch (error) {
    toast.error(errorText(error));
  }
}
