// Why a start was refused, in the page's words, with what to do about it. Chosen by the kind the core
// gives beside its text; a refusal of a kind we have no words for says the core's text.
import { CommandFailure } from '../bridge';
import type { MessageKey } from '../i18n/message_keys';
import type { TextFunction } from '../i18n/translate';
import { errorText } from './toasts';

export interface StartFailure {
  text: string;
  kind: string | null;
}

export interface StartRefusal {
  cause: string;
  remedy: string;
}

const kRefusals: Record<string, { cause: MessageKey; remedy: MessageKey }> = {
  runtime_unavailable: { cause: 'recording.startRefusedRuntime', remedy: 'recording.remedyReinstall' },
  not_ready: { cause: 'recording.startRefusedModel', remedy: 'recording.remedyChooseModel' },
  no_device: { cause: 'recording.startRefusedNoMicrophone', remedy: 'recording.remedyChooseMicrophone' },
  no_sound_server: { cause: 'recording.startRefusedNoSoundServer', remedy: 'recording.remedyStartSoundServer' },
  already_exists: { cause: 'recording.interviewHasRecording', remedy: 'recording.remedyNewInterview' },
  disk_full: { cause: 'recording.startRefusedDiskFull', remedy: 'recording.remedyFreeSpace' },
};

// A failed start as the pages say it: the core's text and the kind it gives beside it.
export function startFailureOf(error: unknown): StartFailure {
  if (error instanceof CommandFailure) return { text: error.text, kind: error.kind };
  return { text: errorText(error), kind: null };
}

export function startRefusal(failure: StartFailure, t: TextFunction): StartRefusal {
  const known = failure.kind ? kRefusals[failure.kind] : undefined;
  if (known) return { cause: t(known.cause), remedy: t(known.remedy) };
  return { cause: t('recording.startRefusedOther', { reason: failure.text }), remedy: t('recording.remedyTryAgain') };
}
