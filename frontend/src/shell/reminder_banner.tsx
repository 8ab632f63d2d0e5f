import { lazy, Suspense, useEffect, useState, useSyncExternalStore } from 'react';
import { useCoreEvent } from '../bridge/core_events';
import { loadTextGroup } from '../i18n/dictionary';
import { useRecordingState } from '../state/recording_state_provider';
import type { OnDemandPart } from './on_demand_parts';
import { type Reminder, ReminderHold, reminderVisible } from './reminder_hold';

const kCardTexts: OnDemandPart = 'reminder';
// The card, its start and the words of a refused start come with the first reminder shown.
const ReminderCard = lazy(() =>
  Promise.all([import('./reminder_card'), loadTextGroup(kCardTexts)]).then(([m]) => ({ default: m.ReminderCard })),
);

// The last calendar reminder, held for two minutes or until its event begins, hidden while a recording
// runs.
export function MeetingReminderBanner() {
  const { isRecording } = useRecordingState();
  const [hold] = useState(
    () =>
      new ReminderHold({
        setTimeout: (fn, ms) => window.setTimeout(fn, ms),
        clearTimeout: (h) => window.clearTimeout(h as number),
        now: () => Date.now(),
      }),
  );
  const reminder = useSyncExternalStore(hold.subscribe, hold.current);

  useCoreEvent<Reminder>('meeting-reminder-triggered', (payload) => {
    console.log('[MeetingReminderBanner] Received reminder:', payload);
    hold.receive(payload);
  });
  useEffect(() => () => hold.drop(), [hold]);

  if (!reminder || !reminderVisible(reminder, isRecording)) return null;
  return (
    <Suspense fallback={null}>
      <ReminderCard reminder={reminder} onDone={hold.drop} />
    </Suspense>
  );
}
