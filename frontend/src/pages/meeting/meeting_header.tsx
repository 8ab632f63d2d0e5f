import { useRef } from 'react';
import { navigate } from '../../platform/router';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';

export function MeetingHeader(props: {
  title: string;
  onTitleChange: (text: string) => void;
  onCommit: (text: string) => void;
  badges?: React.ReactNode;
  onOpenSettings: () => void;
}) {
  const t = useTranslations();
  const input = useRef<HTMLInputElement>(null);
  // Escape empties the field and leaves it without storing anything.
  const cancelled = useRef(false);
  return (
    <header className="page-header meeting-header">
      <button
        type="button"
        className="btn btn-ghost btn-icon"
        aria-label={t('common.back')}
        onClick={() => navigate('/')}
      >
        <Icon name="back" size={16} />
      </button>
      <h1 className="page-title meeting-title">
        <input
          ref={input}
          className="title-field"
          value={props.title}
          placeholder={t('meeting.newRecording')}
          aria-label={t('meeting.meetingTitle')}
          onChange={(e) => props.onTitleChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') input.current?.blur();
            if (e.key === 'Escape') {
              cancelled.current = true;
              props.onTitleChange('');
              input.current?.blur();
            }
          }}
          onBlur={(e) => {
            if (cancelled.current) {
              cancelled.current = false;
              return;
            }
            props.onCommit(e.target.value);
          }}
        />
      </h1>
      <button
        type="button"
        className="btn btn-ghost btn-icon"
        aria-label={t('common.settings')}
        title={t('common.settings')}
        onClick={props.onOpenSettings}
      >
        <Icon name="gear" size={16} />
      </button>
      {props.badges}
    </header>
  );
}
