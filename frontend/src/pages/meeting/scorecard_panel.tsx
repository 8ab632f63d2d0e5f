import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { navigate } from '../../platform/router';
import { useTranslations } from '../../i18n/locale_provider';
import { ConfirmDialog } from '../../shell/confirm_dialog';
import { Icon } from '../../shell/icons';
import { keyringText } from '../settings/llm_config';
import { InterviewBlocksMenu } from './interview_blocks';
import { MarkdownContent } from './markdown_content';
import { scorecardRunView } from './scorecard_run';
import { ScorecardExportControl } from './scorecard_export';
import {
  type SectionRow,
  type Selection,
  blockDisplayName,
  contextChanged,
  isCustomBlock,
  isListed,
} from './scorecard_text';
import type { ScorecardHandle } from './use_scorecard';

// Starts a (re)generation with the page's current selection; the events tell the rest.
export async function regenerate(meetingId: string, selection: Selection) {
  try {
    await invoke('generate_scorecard', {
      meetingId,
      vacancyId: selection.vacancyId,
      candidateId: selection.candidateId,
    });
  } catch (error) {
    console.error('Failed to regenerate scorecard:', error);
  }
}

// A generation that failed for want of a language-model configuration (key or settings).
export function isNotConfiguredError(error: string): boolean {
  return error.includes('API key not found') || error.includes('Failed to get model config');
}

export function ScorecardPanel(props: {
  meetingId: string;
  title: string;
  card: ScorecardHandle;
  selection: Selection;
  selectionReady: boolean;
  onAddOwn: () => void;
}) {
  const t = useTranslations();
  const { card, selection, meetingId } = props;
  const { scorecard, sections, generating, progress } = card;
  const [confirming, setConfirming] = useState(false);

  // The context prompt: open while the finished scorecard's context differs, until dismissed for it.
  const contextKey = scorecard
    ? JSON.stringify([scorecard.id, scorecard.vacancy_id, scorecard.candidate_id_at_generation, selection])
    : '';
  const [dismissedKey, setDismissedKey] = useState<string | null>(null);
  const finished = scorecard?.status === 'completed' || scorecard?.status === 'completed_with_errors';
  const contextOpen =
    Boolean(scorecard && finished && props.selectionReady && contextChanged(scorecard, selection)) &&
    dismissedKey !== contextKey;
  const dismissContext = () => {
    if (!scorecard) return;
    setDismissedKey(contextKey);
    invoke('dismiss_scorecard_regeneration', {
      scorecardId: scorecard.id,
      vacancyId: selection.vacancyId ?? '',
      candidateId: selection.candidateId,
    }).catch((error: unknown) => console.error('Failed to update scorecard generation context:', error));
  };

  if (!scorecard && !card.loading && !generating) {
    return (
      <section className="scorecard-empty">
        <Icon name="document" size={40} />
        <h2>{t('scorecard.noScorecardGenerated')}</h2>
        <p>{t('scorecard.noScorecardDescription')}</p>
      </section>
    );
  }

  const status = scorecard?.status;
  const shown = sections.filter((s) => isListed(s, card.visible));
  const error = scorecard?.error ?? '';
  const notConfigured = isNotConfiguredError(error);
  // A stored key the keyring did not give: the run stopped before sending anything, and says why.
  const keyringFailure = keyringText(error, 'read');
  const regenerateNow = () => void regenerate(meetingId, selection);
  const run = scorecardRunView({ generating, replacing: card.replacing, shown, progress });

  return (
    <section className="scorecard-panel" aria-labelledby="scorecard-title" aria-busy={generating}>
      <header className="scorecard-header">
        <h2 id="scorecard-title">{t('scorecard.title')}</h2>
        {run.count && (
          <span className="scorecard-progress" role="status">
            {t('scorecard.blockCompleted', { completed: run.count.completed, total: run.count.total })}
          </span>
        )}
        <div className="scorecard-actions">
          {(scorecard || generating) && (
            <InterviewBlocksMenu meetingId={meetingId} card={card} selection={selection} onAddOwn={props.onAddOwn} />
          )}
          {!generating && (status === 'completed' || status === 'completed_with_errors' || status === 'failed') && (
            <button
              type="button"
              className="btn btn-ghost btn-icon"
              title={t('scorecard.regenerateScorecardTooltip')}
              aria-label={t('scorecard.regenerateScorecardTooltip')}
              onClick={() => (sections.some((s) => s.is_edited) ? setConfirming(true) : regenerateNow())}
            >
              <Icon name="refresh" size={16} />
            </button>
          )}
          {!generating && (status === 'completed' || status === 'completed_with_errors') && (
            <ScorecardExportControl title={props.title} sections={sections} />
          )}
        </div>
      </header>
      {run.spinner && (
        <div className="scorecard-generating">
          <span className="spinner" aria-hidden="true" />
          {t('scorecard.generationInProgress')}
        </div>
      )}
      {status === 'failed' && (
        <div className="scorecard-failure" role="alert">
          {notConfigured ? (
            <>
              <h3>{t('scorecard.errorNotConfigured')}</h3>
              <p>{t('scorecard.errorNotConfiguredDescription')}</p>
              <button type="button" className="btn btn-primary btn-sm" onClick={() => navigate('/settings')}>
                {t('scorecard.configureProvider')}
              </button>
            </>
          ) : (
            <>
              <h3>{t('scorecard.errorGenerationFailed')}</h3>
              <p>{keyringFailure ? t(keyringFailure) : error || t('scorecard.generationFailed')}</p>
              <button type="button" className="btn btn-outline btn-sm" onClick={regenerateNow}>
                {t('scorecard.tryAgain')}
              </button>
            </>
          )}
        </div>
      )}
      {run.replacing && (
        <p className="scorecard-note scorecard-running" role="status">
          <span className="spinner" aria-hidden="true" />
          {t('scorecard.regenerationRunning')}
        </p>
      )}
      {card.regenerationFailed && !generating && (
        <p className="scorecard-note" role="status">
          {t('scorecard.regenerationFailedKept')}
        </p>
      )}
      {status === 'completed_with_errors' && <p className="scorecard-note">{t('scorecard.completedWithErrors')}</p>}
      {shown.map((s) => (
        <ScorecardSectionCard key={s.id} section={s} meetingId={meetingId} selection={selection} card={card} />
      ))}
      <ConfirmDialog
        open={confirming}
        title={t('scorecard.regenerateConfirmTitle')}
        description={t('scorecard.regenerateConfirmDescription')}
        confirmLabel={t('scorecard.regenerateConfirmAction')}
        cancelLabel={t('common.cancel')}
        onConfirm={() => {
          setConfirming(false);
          regenerateNow();
        }}
        onCancel={() => setConfirming(false)}
      />
      <RegenerationContextDialog
        open={contextOpen}
        onRegenerate={() => {
          setDismissedKey(contextKey);
          regenerateNow();
        }}
        onCancel={dismissContext}
      />
    </section>
  );
}

export function RegenerationContextDialog(props: { open: boolean; onRegenerate: () => void; onCancel: () => void }) {
  const t = useTranslations();
  return (
    <ConfirmDialog
      open={props.open}
      title={t('scorecard.regenerateContextTitle')}
      description={t('scorecard.regenerateContextDescription')}
      confirmLabel={t('scorecard.regenerateContextAction')}
      cancelLabel={t('common.cancel')}
      onConfirm={props.onRegenerate}
      onCancel={props.onCancel}
    />
  );
}

export function ScorecardSectionCard(props: {
  section: SectionRow;
  meetingId: string;
  selection: Selection;
  card: ScorecardHandle;
}) {
  const t = useTranslations();
  const { section, card } = props;
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(section.content ?? '');
  const [dirty, setDirty] = useState(false);
  const [promptOpen, setPromptOpen] = useState(false);
  const [prompt, setPrompt] = useState(section.block_prompt ?? '');
  const field = useRef<HTMLTextAreaElement>(null);

  // A new stored text replaces the edit text, unless the user has unsaved changes.
  const [storedSeen, setStoredSeen] = useState(section.content);
  if (storedSeen !== section.content) {
    setStoredSeen(section.content);
    if (!dirty) setText(section.content ?? '');
  }

  const save = async (content: string) => {
    try {
      await invoke('save_scorecard_section_content', { sectionId: section.id, content });
      card.markSaved(section.id, content);
      setDirty(false);
    } catch (error) {
      console.error('Failed to auto-save scorecard section on blur:', error);
    }
  };
  // Leaving the page while editing still keeps the text.
  const unsaved = useRef<{ dirty: boolean; text: string }>({ dirty, text });
  useEffect(() => {
    unsaved.current = { dirty, text };
  });
  useEffect(
    () => () => {
      if (unsaved.current.dirty)
        invoke('save_scorecard_section_content', { sectionId: section.id, content: unsaved.current.text }).catch(
          (error: unknown) => console.error('Failed to auto-save scorecard section on blur:', error),
        );
    },
    [section.id],
  );
  useEffect(() => {
    if (editing) field.current?.focus();
  }, [editing]);

  const savePrompt = async () => {
    const trimmed = prompt.trim();
    if (!trimmed) return;
    try {
      await invoke('update_library_block', {
        blockId: section.scorecard_block_id,
        name: section.block_name ?? '',
        prompt: trimmed,
      });
    } catch (error) {
      console.error('Failed to update block prompt:', error);
      return;
    }
    setPromptOpen(false);
    // Only this block is written again; the other sections, edited or not, stay as they are.
    try {
      await invoke('regenerate_scorecard_block', {
        sectionId: section.id,
        meetingId: props.meetingId,
        vacancyId: props.selection.vacancyId,
        candidateId: props.selection.candidateId,
      });
    } catch (error) {
      console.error('Failed to regenerate block:', error);
    }
    void card.reread();
  };

  const name = blockDisplayName(section.block_name, t);
  const busy = section.status === 'generating' || section.status === 'pending';
  // While a whole run goes, what is shown is replaced when it ends: nothing is typed into it.
  const locked = card.generating;
  const startEditing = () => {
    if (!locked) setEditing(true);
  };
  return (
    <article className="scorecard-section" data-status={section.status} aria-label={name}>
      <header className="section-heading">
        <h3>{name}</h3>
        {section.status === 'failed' && (
          <span className="section-error">
            <Icon name="warning" size={14} />
            {t('common.error')}
          </span>
        )}
        {isCustomBlock(section.scorecard_block_id) && (
          <button
            disabled={locked}
            type="button"
            className="btn btn-ghost btn-icon-sm"
            title={t('scorecard.editBlockPromptTooltip')}
            aria-label={t('scorecard.editBlockPromptTooltip')}
            onClick={() => {
              setPrompt(section.block_prompt ?? '');
              setPromptOpen(true);
            }}
          >
            <Icon name="documentPen" size={14} />
          </button>
        )}
      </header>
      {promptOpen && (
        <div className="prompt-editor">
          <textarea
            className="input"
            rows={3}
            autoFocus
            aria-label={t('scorecard.editBlockPromptTooltip')}
            value={prompt}
            onChange={(e) => setPrompt(e.target.value)}
          />
          <div className="row-actions">
            <button
              type="button"
              className="btn btn-primary btn-sm"
              disabled={!prompt.trim()}
              onClick={() => void savePrompt()}
            >
              {t('common.save')}
            </button>
            <button type="button" className="btn btn-outline btn-sm" onClick={() => setPromptOpen(false)}>
              {t('common.cancel')}
            </button>
          </div>
        </div>
      )}
      {busy && <span className="spinner" role="status" aria-label={t('common.loading')} />}
      {!busy &&
        section.status === 'completed' &&
        (section.content || dirty) &&
        (editing ? (
          <textarea
            ref={field}
            className="input section-editor"
            aria-label={name}
            placeholder="Write in Markdown..."
            value={text}
            readOnly={locked}
            onChange={(e) => {
              setText(e.target.value);
              setDirty(true);
            }}
            onBlur={() => {
              // Saved into the scorecard a run replaces, it would be lost without a word: it stays here.
              if (locked) return;
              setEditing(false);
              if (dirty) void save(text);
            }}
          />
        ) : (
          <div
            className="section-body"
            tabIndex={locked ? undefined : 0}
            onClick={startEditing}
            onKeyDown={(e) => {
              if (e.key === 'Enter') startEditing();
            }}
          >
            {text ? <MarkdownContent content={text} /> : <span className="muted">Click to edit...</span>}
          </div>
        ))}
      {locked && dirty && (
        <p className="scorecard-note" role="alert">
          {t('scorecard.editHeldDuringRun')}
        </p>
      )}
    </article>
  );
}
