// What a page loaded again after its process ended says in its toast (view_restart.ts holds the mark).
import type { Invoke } from '../bridge/commands';
import type { MessageKey } from '../i18n/message_keys';
import type { TextFunction } from '../i18n/translate';
import type { ToastOptions } from '../state/toasts';

const kRestartedToastMs = 10_000;

const kRestartedTitle: MessageKey = 'toasts.viewRestarted';

// What is said beside the title: the recording's going on only when one runs.
function restartedSentences(recording: boolean): MessageKey[] {
  return recording
    ? ['toasts.viewRestartedDescription', 'toasts.viewRestartedRecordingGoesOn']
    : ['toasts.viewRestartedDescription'];
}

// The toast of a page loaded again, once the core said whether a recording runs (a failed read says none).
export async function toastViewRestarted(
  invoke: Invoke,
  t: TextFunction,
  show: (title: string, options: ToastOptions) => void,
): Promise<void> {
  let recording = false;
  try {
    recording = (await invoke('get_recording_state')).is_recording;
  } catch (error) {
    console.error('Failed to read the recording state after the page was loaded again:', error);
  }
  const description = restartedSentences(recording)
    .map((key) => t(key))
    .join(' ');
  show(t(kRestartedTitle), { description, durationMs: kRestartedToastMs });
}
