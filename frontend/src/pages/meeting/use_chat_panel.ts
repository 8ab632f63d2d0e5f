import { useEffect, useMemo } from 'react';
import { invoke } from '../../bridge';
import type { MeetingDetailsRow } from '../../bridge/commands';
import { useTranslations } from '../../i18n/locale_provider';
import { useAIChatTab } from '../../shell/ai_chat_tab';
import { useSidebar } from '../../state/meetings_store_provider';
import { toast } from '../../state/toasts';
import { copyText, type LiveTranscriptSegment } from '../../state/transcript_buffer';

// The side panel: the live list while recording and until the save is done, the stored transcript
// otherwise. The panel's state lives in the shell; these effects hand it the page's values.
export function useChatPanel(page: {
  active: boolean;
  busy: boolean;
  details: MeetingDetailsRow | null;
  live: LiveTranscriptSegment[];
  realId: string | null;
  title: string;
}) {
  const t = useTranslations();
  const { active, busy, details, live, realId, title } = page;
  // A prepared interview's details hold no rows until the save: the live rows stay up through the stop.
  const shown = useMemo(
    () => (active || busy || !details ? live : (details.transcripts ?? [])),
    [active, busy, details, live],
  );
  const { setTranscripts, setMeetingContext, setOnCopyTranscript, setOnOpenMeetingFolder, setFolderAvailable } =
    useAIChatTab();
  const { meetings } = useSidebar();
  // A running recording writes into the recordings folder; a stored meeting has one only when the list says so.
  const folderAvailable = active || Boolean(realId && meetings.find((m) => m.id === realId)?.folder_path);
  useEffect(() => setFolderAvailable(folderAvailable), [folderAvailable, setFolderAvailable]);
  useEffect(() => setTranscripts(shown), [shown, setTranscripts]);
  useEffect(
    () => setMeetingContext({ meetingId: realId, meetingTitle: title || null }),
    [realId, title, setMeetingContext],
  );
  useEffect(() => {
    setOnCopyTranscript(async () => {
      try {
        await navigator.clipboard.writeText(copyText(shown));
        toast.success(t('transcriptDrawer.copiedToClipboard'));
      } catch (error) {
        console.error('Failed to copy the transcript:', error);
        toast.error(t('transcriptDrawer.copyFailed'));
      }
    });
    setOnOpenMeetingFolder(async () => {
      try {
        if (realId) await invoke('open_meeting_folder', { meetingId: realId });
        else await invoke('open_recordings_folder');
      } catch (error) {
        console.error('Failed to open recordings folder:', error);
        toast.error(t('toasts.openFolderFailed'));
      }
    });
  }, [shown, realId, t, setOnCopyTranscript, setOnOpenMeetingFolder]);
}
