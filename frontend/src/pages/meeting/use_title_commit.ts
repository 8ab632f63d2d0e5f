import { invoke } from '../../bridge';
import { useSidebar } from '../../state/meetings_store_provider';

// Storing an edited title: the recording's name while recording, and the stored meeting's title, so an
// interview renamed during its recording keeps the name on every page that shows it meanwhile.
export function useTitleCommit(active: boolean, realId: string | null, setTitle: (title: string) => void) {
  const { setCurrentMeeting, setMeetings } = useSidebar();
  return async (text: string) => {
    const trimmed = text.trim();
    setTitle(trimmed);
    if (!trimmed) return;
    if (active) {
      try {
        await invoke('update_recording_meeting_name', { meetingName: trimmed });
      } catch (error) {
        console.error('Failed to update meeting name:', error);
      }
    }
    if (!realId) return;
    try {
      await invoke('api_save_meeting_title', { meetingId: realId, title: trimmed });
      setMeetings((list) => list.map((m) => (m.id === realId ? { ...m, title: trimmed } : m)));
      setCurrentMeeting({ id: realId, title: trimmed });
    } catch (error) {
      console.error('Failed to save meeting title:', error);
    }
  };
}
