// The desktop window marks a page it loaded again after the page's web process ended. The page says so
// once: that the recording went on only while one runs, and on the recording's own meeting page in its
// notices' strip (which a toast would cover), elsewhere in a toast.
export interface RestartHost {
  __taveloViewRestarted?: boolean;
}

// Where the page says it was loaded again: not yet (pending), in the meeting page's strip, or said (in a
// toast, or the strip's word dismissed). One mark per document, held by the page shell.
export type RestartPlace = 'none' | 'pending' | 'strip' | 'told';

export class ViewRestartMark {
  private place: RestartPlace;
  private listeners = new Set<() => void>();

  constructor(host: RestartHost) {
    this.place = host.__taveloViewRestarted === true ? 'pending' : 'none';
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  current = (): RestartPlace => this.place;

  // The page that says it takes the mark: true the first time only.
  take(place: 'strip' | 'told'): boolean {
    if (this.place !== 'pending') return false;
    this.set(place);
    return true;
  }

  dismiss = (): void => {
    if (this.place === 'strip') this.set('told');
  };

  private set(place: RestartPlace) {
    this.place = place;
    for (const fn of [...this.listeners]) fn();
  }
}
