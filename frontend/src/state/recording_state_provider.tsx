import { createContext, type ReactNode, useContext, useEffect, useState, useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import { type RecordingState, RecordingStateController } from './recording_state';

const Context = createContext<RecordingStateController | null>(null);

export function RecordingStateProvider({ children }: { children: ReactNode }) {
  const [controller] = useState(
    () =>
      new RecordingStateController({
        invoke,
        listen: (event, cb) => listen(event, cb),
        now: () => Date.now(),
        setInterval: (fn, ms) => window.setInterval(fn, ms),
        clearInterval: (handle) => window.clearInterval(handle as number),
        log: console,
      }),
  );
  useEffect(() => {
    void controller.mount();
    return () => controller.dispose();
  }, [controller]);
  return <Context.Provider value={controller}>{children}</Context.Provider>;
}

export function useRecordingState(): RecordingState {
  const controller = useContext(Context);
  if (!controller) throw new Error('useRecordingState must be used within a RecordingStateProvider');
  return useSyncExternalStore(controller.subscribe, controller.getState);
}
