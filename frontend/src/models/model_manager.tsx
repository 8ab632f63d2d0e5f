import { Fragment, useEffect, useState, useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import { useTranslations } from '../i18n/locale_provider';
import { Icon } from '../shell/icons';
import { toast } from '../state/toasts';
import '../styles/settings.css';
import { downloadFailureReason } from './download_failure';
import { type ModelApi, ParakeetModelApi, WhisperModelApi } from './model_api';
import {
  describeWhisperModel,
  formatModelSize,
  getParakeetDisplayName,
  getParakeetModelInfo,
  groupWhisperModels,
  kWhisperRecommended,
  speedDots,
  whisperDisplayName,
} from './model_catalog';
import { type Engine, type ModelRow, ModelManagerController } from './model_manager_controller';

export interface ModelManagerProps {
  selectedModel: string;
  onModelSelect: (name: string) => void;
  className?: string;
  autoSave?: boolean;
}

function makeController(engine: Engine, api: ModelApi) {
  return new ModelManagerController({
    engine,
    api,
    listen,
    saveTranscriptConfig: (provider, model) => invoke('api_save_transcript_config', { provider, model, apiKey: null }),
    storage: typeof window === 'undefined' ? null : window.localStorage,
    now: () => Date.now(),
    toastError: (title, options) => void toast.error(title, options),
    displayName: engine === 'whisper' ? whisperDisplayName : getParakeetDisplayName,
  });
}

export function WhisperModelManager(props: ModelManagerProps) {
  return <ModelManager engine="whisper" api={WhisperModelApi} {...props} />;
}

export function ParakeetModelManager(props: ModelManagerProps) {
  return <ModelManager engine="parakeet" api={ParakeetModelApi} {...props} />;
}

function ModelManager(props: ModelManagerProps & { engine: Engine; api: ModelApi }) {
  const { engine, api, selectedModel, onModelSelect, className, autoSave = false } = props;
  const t = useTranslations();
  const [controller] = useState(() => makeController(engine, api));
  // The controller outlives a language change; it words failures in the language shown now.
  useEffect(() => controller.describeFailuresWith((failure) => downloadFailureReason(failure, t)), [controller, t]);
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const [advancedOpen, setAdvancedOpen] = useState(false);

  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  // A list that failed to load is tried again when the caller's choice changes.
  useEffect(() => controller.retryIfFailed(), [controller, selectedModel, onModelSelect]);

  const label = engine === 'whisper' ? 'Whisper' : 'Parakeet';
  if (state.phase === 'loading') {
    return (
      <div
        className={`model-manager ${className ?? ''}`}
        role="status"
        aria-busy="true"
        aria-label={t('common.loading')}
      >
        {Array.from({ length: engine === 'whisper' ? 3 : 2 }, (_, i) => (
          <div key={i} className="skeleton-bar" />
        ))}
      </div>
    );
  }
  if (state.phase === 'failed') {
    return (
      <div className={`model-manager ${className ?? ''}`}>
        <div className="model-error-box" role="alert">
          <strong>{t('models.failedToLoad')}</strong>
          <p>{state.error}</p>
        </div>
      </div>
    );
  }

  const rowProps = {
    t,
    engine,
    selectedModel,
    onSelect: (name: string) => void controller.select(name, onModelSelect, autoSave),
    onDownload: (name: string) => void controller.download(name),
    onCancel: (name: string) => void controller.cancel(name),
    onDelete: (name: string) => void controller.remove(name, selectedModel, onModelSelect),
  };
  const groups = engine === 'whisper' ? groupWhisperModels(state.rows, (r) => r.record.name) : null;

  return (
    <div className={`model-manager ${className ?? ''}`} data-engine={engine}>
      <table className="model-table" aria-label={`${label} ${t('models.model')}`}>
        <thead>
          <tr>
            <th className="col-model">{t('models.model')}</th>
            <th className="col-size">{t('models.size')}</th>
            <th className="col-speed">{t('models.speed')}</th>
            <th className="col-action">{t('models.action')}</th>
          </tr>
        </thead>
        <tbody>
          {groups ? (
            <>
              <tr className="group-row">
                <td colSpan={4}>{t('models.basic')}</td>
              </tr>
              {groups.basic.map((row) => (
                <ModelRowView key={row.record.name} row={row} {...rowProps} />
              ))}
              {groups.advanced.length > 0 && (
                <tr className="group-row">
                  <td colSpan={4}>
                    <button
                      type="button"
                      className="group-toggle"
                      aria-expanded={advancedOpen}
                      onClick={() => setAdvancedOpen((open) => !open)}
                    >
                      {t('models.advanced')}
                      <span className={`chevron ${advancedOpen ? 'open' : ''}`} aria-hidden="true">
                        ⌄
                      </span>
                    </button>
                  </td>
                </tr>
              )}
              {advancedOpen &&
                groups.advanced.map((row) => <ModelRowView key={row.record.name} row={row} {...rowProps} />)}
            </>
          ) : (
            state.rows.map((row) => <ModelRowView key={row.record.name} row={row} {...rowProps} />)
          )}
        </tbody>
      </table>
    </div>
  );
}

function SpeedDots({ speed, engine }: { speed: string; engine: Engine }) {
  const filled = speedDots(speed, engine);
  return (
    <span className="speed-dots" title={speed} role="img" aria-label={speed}>
      {[0, 1, 2, 3].map((i) => (
        <span key={i} className={i < filled ? 'dot on' : 'dot'} />
      ))}
    </span>
  );
}

function ModelRowView(props: {
  row: ModelRow;
  t: ReturnType<typeof useTranslations>;
  engine: Engine;
  selectedModel: string;
  onSelect: (name: string) => void;
  onDownload: (name: string) => void;
  onCancel: (name: string) => void;
  onDelete: (name: string) => void;
}) {
  const { row, t, engine, selectedModel } = props;
  const { record, status } = row;
  const name = record.name;
  const selected = name === selectedModel;
  const available = status.kind === 'Available';
  const info = engine === 'parakeet' ? getParakeetModelInfo(name) : undefined;
  const display = engine === 'whisper' ? whisperDisplayName(name) : (info?.friendlyName ?? name);
  const recommended = engine === 'whisper' ? name === kWhisperRecommended : Boolean(info?.recommended);
  const subline =
    engine === 'whisper'
      ? describeWhisperModel(t, name, record.speed, record.accuracy)
      : (info?.tagline ?? record.description ?? '');
  const stop = (fn: () => void) => (e: React.MouseEvent) => {
    e.stopPropagation();
    fn();
  };
  const bin = available && (
    <button
      type="button"
      className="btn btn-ghost btn-icon-sm row-bin"
      title="Delete model"
      aria-label={`Delete model ${display}`}
      onClick={stop(() => props.onDelete(name))}
    >
      <Icon name="trash" size={14} />
    </button>
  );

  let action: React.ReactNode;
  switch (status.kind) {
    case 'Available':
      action = selected ? (
        <>
          {bin}
          <button type="button" className="btn btn-sm btn-selected" disabled>
            <Icon name="check" size={14} /> {t('models.selected')}
          </button>
        </>
      ) : (
        <>
          {bin}
          <button type="button" className="btn btn-outline btn-sm" onClick={stop(() => props.onSelect(name))}>
            {t('models.select')}
          </button>
        </>
      );
      break;
    case 'Missing':
      action = (
        <button type="button" className="btn btn-primary btn-sm" onClick={stop(() => props.onDownload(name))}>
          <Icon name="arrowDown" size={14} /> {t('models.download')}
        </button>
      );
      break;
    case 'Error':
      action = (
        <button
          type="button"
          className="btn btn-destructive btn-sm"
          title={status.message}
          onClick={stop(() => props.onDownload(name))}
        >
          <Icon name="refresh" size={14} /> {t('models.retry')}
        </button>
      );
      break;
    case 'Corrupted':
      action = (
        <>
          <button type="button" className="btn btn-outline btn-sm" onClick={stop(() => props.onDelete(name))}>
            {t('models.delete')}
          </button>
          <button type="button" className="btn btn-primary btn-sm" onClick={stop(() => props.onDownload(name))}>
            {t('models.redownload')}
          </button>
        </>
      );
      break;
    case 'Downloading':
      action = (
        <>
          <span className="percent">{Math.round(status.percent)}%</span>
          <button type="button" className="btn btn-ghost btn-sm" onClick={stop(() => props.onCancel(name))}>
            <Icon name="cross" size={14} /> {t('models.cancel')}
          </button>
        </>
      );
      break;
  }

  const clickable = available && !selected;
  const classes = ['model-row', clickable ? 'clickable' : '', available && selected ? 'selected' : ''];
  if (engine === 'whisper' && selected && status.kind === 'Corrupted') classes.push('selected-corrupted');
  return (
    <Fragment>
      <tr
        className={classes.join(' ')}
        data-model={name}
        data-status={status.kind}
        onClick={clickable ? () => props.onSelect(name) : undefined}
      >
        <td className="col-model">
          <div className="model-name">
            <span className={available && selected ? 'name selected' : 'name'}>{display}</span>
            {recommended && <span className="badge badge-outline">{t('models.recommended')}</span>}
            {engine === 'whisper' && selected && status.kind === 'Corrupted' && (
              <span className="badge badge-destructive">{t('models.selectedCorrupted')}</span>
            )}
          </div>
          <div className="model-sub">{subline}</div>
          {status.kind === 'Error' && <div className="model-row-error">{status.message}</div>}
        </td>
        <td className="col-size">{formatModelSize(record.size_mb)}</td>
        <td className="col-speed">
          <SpeedDots speed={record.speed} engine={engine} />
        </td>
        <td className="col-action">
          <div className="row-actions">{action}</div>
        </td>
      </tr>
      {status.kind === 'Downloading' && (
        <tr className="progress-row" data-model={name}>
          <td colSpan={4}>
            <div
              className="progress"
              role="progressbar"
              aria-label={display}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(status.percent)}
            >
              <div className="progress-fill" style={{ width: `${Math.min(100, status.percent)}%` }} />
            </div>
            <span className="progress-text">
              {formatModelSize(Number(((record.size_mb * status.percent) / 100).toFixed(2)))} /{' '}
              {formatModelSize(record.size_mb)}
            </span>
          </td>
        </tr>
      )}
    </Fragment>
  );
}
