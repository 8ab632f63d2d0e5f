import type { ReactNode } from 'react';
import { Icon, type IconName } from '../../shell/icons';
import '../../styles/settings.css';

export function SettingsSection(props: { title?: string; description?: string; children: ReactNode }) {
  return (
    <section className="settings-section" aria-label={props.title}>
      {(props.title || props.description) && (
        <header>
          {props.title && <h2>{props.title}</h2>}
          {props.description && <p>{props.description}</p>}
        </header>
      )}
      {props.children}
    </section>
  );
}

export function SettingRow(props: {
  icon?: IconName;
  label: string;
  description?: string;
  // The id of the control, so its label names it.
  controlId?: string;
  children?: ReactNode;
}) {
  const Label = props.controlId ? 'label' : 'div';
  return (
    <div className="setting-row">
      <div className="setting-row-text">
        {props.icon && <Icon name={props.icon} size={18} className="row-icon" />}
        <div>
          <Label className="setting-label" {...(props.controlId ? { htmlFor: props.controlId } : {})}>
            {props.label}
          </Label>
          {props.description && <div className="setting-description">{props.description}</div>}
        </div>
      </div>
      <div className="setting-control">{props.children}</div>
    </div>
  );
}

export function IntegrationCard(props: {
  icon: IconName;
  iconTile?: 'primary' | 'muted';
  title: string;
  description?: string;
  status?: ReactNode;
  disabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className={`integration-card${props.disabled ? ' disabled' : ''}`} aria-disabled={props.disabled || undefined}>
      <div className="setting-row-text">
        <div className={`integration-tile${props.iconTile === 'muted' ? ' muted-tile' : ''}`}>
          <Icon name={props.icon} size={20} />
        </div>
        <div>
          <div className="setting-label">{props.title}</div>
          {props.description && <div className="setting-description">{props.description}</div>}
          {props.status}
        </div>
      </div>
      <div className="setting-control">{props.children}</div>
    </div>
  );
}

export function SettingsDivider() {
  return <hr className="settings-divider" />;
}

export function Switch(props: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
  id?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      id={props.id}
      className="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.checked)}
    />
  );
}
