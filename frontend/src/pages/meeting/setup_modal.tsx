import { type ReactNode, useEffect, useId, useRef } from 'react';
import { Icon } from '../../shell/icons';
import '../../styles/settings.css';

// A modal card over the dimmed page with a head, a scrolling body and an optional foot.
export function SetupModal(props: {
  title: string;
  wide?: boolean;
  closeLabel: string;
  onClose: () => void;
  children: ReactNode;
  foot?: ReactNode;
  testId?: string;
}) {
  const { onClose } = props;
  const titleId = useId();
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    card.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      if (before?.isConnected) before.focus();
    };
  }, [onClose]);
  return (
    <div className="dialog-overlay" onClick={onClose}>
      <div
        ref={card}
        tabIndex={-1}
        className={`modal-card${props.wide ? ' wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-testid={props.testId}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="modal-head">
          <h2 id={titleId}>{props.title}</h2>
          <button type="button" className="btn btn-ghost btn-icon-sm" aria-label={props.closeLabel} onClick={onClose}>
            <Icon name="cross" size={14} />
          </button>
        </div>
        <div className="modal-body">{props.children}</div>
        {props.foot && <div className="modal-foot">{props.foot}</div>}
      </div>
    </div>
  );
}
