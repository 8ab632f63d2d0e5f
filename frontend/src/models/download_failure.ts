// Why a model download failed, in the page's language. The core sends a kind beside its own text (and
// the HTTP status for a refusal); a kind we have no words for falls back to the core's text.
import type { MessageKey } from '../i18n/message_keys';
import type { TextFunction } from '../i18n/translate';

export interface DownloadFailure {
  error?: string | null;
  kind?: string | null;
  status?: number | null;
}

const kReasonKeys: Record<string, MessageKey> = {
  not_configured: 'models.downloadNotConfigured',
  http_status: 'models.downloadHttpStatus',
  no_connection: 'models.downloadNoConnection',
  interrupted: 'models.downloadInterrupted',
  disk_full: 'models.downloadDiskFull',
  invalid_file: 'models.downloadInvalidFile',
};

export function downloadFailureReason(failure: DownloadFailure, t: TextFunction): string {
  const key = failure.kind ? kReasonKeys[failure.kind] : undefined;
  if (key) return t(key, { status: failure.status ?? '' });
  return failure.error ?? '';
}
