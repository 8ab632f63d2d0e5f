import { useTranslations } from '../../i18n/locale_provider';

export interface Overlay {
  title: string;
  message: string;
}

export function MeetingErrorOverlay({ overlay, onDismiss }: { overlay: Overlay; onDismiss: () => void }) {
  const t = useTranslations();
  return (
    <div className="error-overlay">
      <div
        className="error-card"
        role="alertdialog"
        aria-labelledby="meeting-error-title"
        aria-describedby="meeting-error-text"
      >
        <h2 id="meeting-error-title">{overlay.title}</h2>
        {overlay.message && <p id="meeting-error-text">{overlay.message}</p>}
        <div className="dialog-actions">
          <button type="button" className="btn btn-outline btn-sm" autoFocus onClick={onDismiss}>
            {t('common.dismiss')}
          </button>
        </div>
      </div>
    </div>
  );
}
