import { Component, type ErrorInfo, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { useTranslations } from '../i18n/locale_provider';
import { describeRenderError, writeErrorLog } from './error_capture';
import { Icon } from './icons';

function ErrorFallback({ error, onRetry }: { error: Error; onRetry: () => void }) {
  const t = useTranslations('errorBoundary');
  return (
    <div className="error-fallback" role="alert">
      <div className="error-badge">
        <Icon name="warning" size={28} />
      </div>
      <h2>{t('title')}</h2>
      <p className="muted">{t('description')}</p>
      {error.message && <pre className="error-message">{error.message}</pre>}
      <div className="error-actions">
        <button type="button" className="btn btn-outline" onClick={onRetry}>
          <Icon name="undo" /> {t('tryAgain')}
        </button>
        <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>
          <Icon name="refresh" /> {t('reload')}
        </button>
      </div>
    </div>
  );
}

interface State {
  error: Error | null;
  retry: number;
}

// Keeps a page's render error inside the content area; Try Again builds the page afresh.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, retry: 0 };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    writeErrorLog(invoke, describeRenderError(error, info.componentStack), 'ErrorBoundary');
  }

  render() {
    if (this.state.error)
      return (
        <ErrorFallback
          error={this.state.error}
          onRetry={() => this.setState((s) => ({ error: null, retry: s.retry + 1 }))}
        />
      );
    return (
      <div key={this.state.retry} className="page-frame">
        {this.props.children}
      </div>
    );
  }
}
