import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { useCoreEvent } from '../../bridge/core_events';
import type { MeetingDetailsRow } from '../../bridge/commands';
import { useLocale, useTranslations } from '../../i18n/locale_provider';
import { ConfirmDialog } from '../../shell/confirm_dialog';
import { Icon } from '../../shell/icons';
import { BlockLibrary, type ScorecardBlockModel } from '../library/block_library';
import { RecruitmentWriter } from './interview_details';
import { CandidateCard, type Pick, VacancyCard } from './interview_cards';
import { CustomBlockForm, type OwnBlockDraft, addOwnBlock, linkLibraryBlock } from './interview_blocks';
import { defaultMeetingName } from '../../state/meeting_name';
import { type MeetingPhase, derivedTitle } from './meeting_machine';
import { ScorecardPanel, isNotConfiguredError } from './scorecard_panel';
import { useScorecard } from './use_scorecard';

interface Chosen {
  candidate: Pick | null;
  vacancy: Pick | null;
}

const pickOf = (id?: string | null, name?: string | null): Pick | null =>
  id && name ? { id, name } : id ? { id, name: '' } : null;

function chosenFrom(details: MeetingDetailsRow | null): Chosen {
  return {
    candidate: pickOf(details?.candidate_id, details?.candidate_name),
    vacancy: pickOf(details?.vacancy_id, details?.vacancy_name),
  };
}

const kAutoGenerationStatuses = [undefined, 'failed', 'pending', 'generating'];

// Everything below the header that belongs to the interview: its candidate and vacancy, the scorecard,
// the own-block form and the block library.
export function InterviewArea(props: {
  meetingId: string | null;
  details: MeetingDetailsRow | null;
  phase: MeetingPhase;
  title: string;
  onTitle: (title: string) => void;
  onSelection?: (candidateId: string | null, vacancyId: string | null) => void;
  // The interview was recorded, but no speech of it was found: nothing to score, nothing to start.
  recordedWithoutSpeech?: boolean;
  // What the page says about the recording just stopped, under the candidate and vacancy.
  notice?: ReactNode;
}) {
  const t = useTranslations();
  const { locale } = useLocale();
  const { meetingId, details, phase } = props;
  const [chosen, setChosen] = useState<Chosen>(() => chosenFrom(details));
  const [detailsSeen, setDetailsSeen] = useState(details);
  if (detailsSeen !== details) {
    setDetailsSeen(details);
    setChosen(chosenFrom(details));
  }
  const selection = { candidateId: chosen.candidate?.id ?? null, vacancyId: chosen.vacancy?.id ?? null };
  const selectionReady = Boolean(meetingId && details && details.id === meetingId);
  const card = useScorecard(meetingId, selection.vacancyId);
  const { onSelection } = props;
  useEffect(
    () => onSelection?.(selection.candidateId, selection.vacancyId),
    [onSelection, selection.candidateId, selection.vacancyId],
  );

  // The recruitment write waits for a pause in changes; leaving or opening another meeting sends it at once.
  const writer = useRef<RecruitmentWriter | null>(null);
  writer.current ??= new RecruitmentWriter(
    (update) =>
      void invoke('api_update_interview_recruitment', update).catch((error: unknown) =>
        console.error('Failed to update interview recruitment:', error),
      ),
  );
  useEffect(() => {
    const pending = writer.current;
    return () => pending?.flush();
  }, [meetingId]);

  const change = (next: Chosen) => {
    setChosen(next);
    if (!meetingId) return;
    const title = derivedTitle(
      next.vacancy?.name || null,
      next.candidate?.name || null,
      defaultMeetingName(new Date(), locale),
    );
    props.onTitle(title);
    writer.current?.schedule({
      meetingId,
      candidateId: next.candidate?.id ?? null,
      vacancyId: next.vacancy?.id ?? null,
      title,
    });
  };

  // A new vacancy replaces the interview's blocks, own ones included: asked first when there are any.
  const [pendingVacancy, setPendingVacancy] = useState<Pick | null>(null);
  const applyVacancy = async (vacancy: Pick) => {
    change({ ...chosen, vacancy });
    if (!meetingId) return;
    try {
      await invoke('reinit_interview_blocks', { meetingId, vacancyId: vacancy.id });
    } catch (error) {
      console.error('Failed to reinit interview blocks:', error);
    }
    void card.rereadVisible();
  };
  const chooseVacancy = async (vacancy: Pick) => {
    if (!meetingId) return void applyVacancy(vacancy);
    let ownBlocks = true;
    try {
      const blocks = await invoke('get_interview_blocks', { meetingId, vacancyId: selection.vacancyId });
      ownBlocks = blocks.some((b) => b.is_custom && !b.is_default);
    } catch (error) {
      console.error('Failed to load interview blocks:', error);
    }
    if (ownBlocks) setPendingVacancy(vacancy);
    else void applyVacancy(vacancy);
  };

  // Once per opened meeting: a finished interview without a usable scorecard gets one.
  const autoChecked = useRef<string | null>(null);
  // Settings saved from another page: a scorecard that failed for want of them gets the check once more.
  const [configRevision, setConfigRevision] = useState(0);
  useCoreEvent<{ provider?: string | null } | null>('model-config-updated', (config) => {
    const held = card.scorecard;
    if (!config?.provider || held?.status !== 'failed' || !isNotConfiguredError(held.error ?? '')) return;
    autoChecked.current = null;
    setConfigRevision((n) => n + 1);
  });
  const hasTranscript = (details?.transcripts?.length ?? 0) > 0;
  useEffect(() => {
    // While the save's own request is out its run may already have stored a scorecard that the page has
    // not read: asking again then would make a second one over it.
    if (!meetingId || !selectionReady || card.loading || card.askedBySave || !hasTranscript) return;
    if (autoChecked.current === meetingId) return;
    autoChecked.current = meetingId;
    // A run under way (the core says so of a row it reads) makes the scorecard; one asked for beside it
    // would be refused, or make a second one once the first is stored.
    if (!kAutoGenerationStatuses.includes(card.scorecard?.status) || card.scorecard?.regenerating) return;
    const ids = { vacancyId: selection.vacancyId, candidateId: selection.candidateId };
    void (async () => {
      try {
        const config: { provider?: string } | null = await invoke('api_get_model_config');
        if (!config?.provider)
          await invoke('api_save_model_config', {
            provider: 'default',
            model: 'deepseek/deepseek-chat-v3-0324',
            whisperModel: 'small',
            apiKey: null,
            apiEndpoint: null,
          });
      } catch (error) {
        return console.error('❌ Failed to setup auto-generation:', error);
      }
      try {
        await invoke('generate_scorecard', { meetingId, ...ids });
      } catch (error) {
        console.error('Failed to auto-generate scorecard:', error);
      }
    })();
  }, [
    meetingId,
    selectionReady,
    card.loading,
    card.askedBySave,
    card.scorecard,
    hasTranscript,
    selection.vacancyId,
    selection.candidateId,
    configRevision,
  ]);

  const [formShown, setFormShown] = useState(false);
  const [draft, setDraft] = useState<OwnBlockDraft>({ name: '', prompt: '' });
  const [libraryKey, setLibraryKey] = useState(0);
  const onLibraryClick = useCallback((block: ScorecardBlockModel) => {
    setDraft({ name: block.name, prompt: block.prompt });
    setFormShown(true);
  }, []);

  const finished = phase === 'viewing' || phase === 'completed';
  const scorecardShown = finished && !props.recordedWithoutSpeech;
  const libraryShown = finished || phase === 'unstarted';
  return (
    <div className="interview-area">
      <div className="link-cards">
        <CandidateCard selected={chosen.candidate} onChange={(candidate) => change({ ...chosen, candidate })} />
        <VacancyCard
          selected={chosen.vacancy}
          onChoose={(vacancy) => void chooseVacancy(vacancy)}
          onRemove={() => change({ ...chosen, vacancy: null })}
        />
      </div>
      {props.notice}
      {phase === 'unstarted' && (
        <div className="not-started">
          <Icon name="mic" size={48} />
          <p>{t('interview.recordingNotStarted')}</p>
        </div>
      )}
      {finished && props.recordedWithoutSpeech && (
        <section className="scorecard-empty" data-testid="no-speech">
          <Icon name="mic" size={40} />
          <h2>{t('interview.recordingFinished')}</h2>
          <p>{t('interview.noSpeechFound')}</p>
        </section>
      )}
      {scorecardShown && meetingId && formShown && (
        <CustomBlockForm
          draft={draft}
          onChange={setDraft}
          onCancel={() => {
            setDraft({ name: '', prompt: '' });
            setFormShown(false);
          }}
          onAdd={async () => {
            if (await addOwnBlock(card, meetingId, selection, draft)) {
              setLibraryKey((k) => k + 1);
              setDraft({ name: '', prompt: '' });
              setFormShown(false);
            }
          }}
        />
      )}
      {scorecardShown && meetingId && (
        <ScorecardPanel
          meetingId={meetingId}
          title={props.title}
          card={card}
          selection={selection}
          selectionReady={selectionReady}
          onAddOwn={() => setFormShown(true)}
        />
      )}
      {libraryShown && (
        <BlockLibrary
          refreshKey={libraryKey}
          hasScorecards={Boolean(card.scorecard) || card.generating}
          onBlockClick={onLibraryClick}
          onBlockCreated={(blockId) => meetingId && void linkLibraryBlock(card, meetingId, selection, blockId)}
        />
      )}
      <ConfirmDialog
        open={pendingVacancy !== null}
        title={t('interview.vacancyLabel')}
        description={t('interview.blocksWillBeReplaced')}
        confirmLabel={t('interview.replaceBlocks')}
        cancelLabel={t('common.cancel')}
        onConfirm={() => {
          const vacancy = pendingVacancy;
          setPendingVacancy(null);
          if (vacancy) void applyVacancy(vacancy);
        }}
        onCancel={() => setPendingVacancy(null)}
      />
    </div>
  );
}
