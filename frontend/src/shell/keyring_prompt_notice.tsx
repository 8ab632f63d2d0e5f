import { useCallback, useEffect, useRef } from 'react';
import { useCoreEvent } from '../bridge/core_events';
import { useTranslations } from '../i18n/locale_provider';
import { dismissToast, toast } from '../state/toasts';

// Long enough to outlast any prompt: the notice goes when the core says the prompt closed.
const kPromptNoticeMs = 15 * 60_000;

// While a settings call waits on a prompt of the keyring (unlock, or the password of a new keyring), the
// page says so: the person answers it, and the call goes on.
export function KeyringPromptNotice() {
  const t = useTranslations('toasts');
  const shown = useRef<number | null>(null);
  const close = useCallback(() => {
    if (shown.current !== null) dismissToast(shown.current);
    shown.current = null;
  }, []);
  useCoreEvent<{ open?: boolean }>('keyring-prompt', (payload) => {
    close();
    if (payload?.open)
      shown.current = toast.info(t('keyringPromptOpen'), {
        description: t('keyringPromptOpenDescription'),
        durationMs: kPromptNoticeMs,
      });
  });
  useEffect(() => close, [close]);
  return null;
}
