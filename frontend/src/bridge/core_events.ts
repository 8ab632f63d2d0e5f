import { useEffect, useRef } from 'react';
import { listen } from './index';
import { subscribeCoreEvent } from './subscribe';

// The pages' one way to hear a core event while a component is shown; the latest handler is called.
export function useCoreEvent<T = unknown>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => subscribeCoreEvent<T>(listen, event, (payload) => latest.current(payload)), [event]);
}
