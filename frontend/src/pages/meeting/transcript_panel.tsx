import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslations } from '../../i18n/locale_provider';
import { useAIChatTab } from '../../shell/ai_chat_tab';
import { Icon } from '../../shell/icons';
import { useRecordingState } from '../../state/recording_state_provider';
import { clockText, cleanTranscriptText, timeLabel } from '../../state/transcript_buffer';
import { type MarkerType, type StatusMarker, transcriptRows } from './transcript_rows';

export interface ShownSegment {
  id: string;
  text: string;
  timestamp?: string;
  audio_start_time?: number | null;
}

const kTypeTickMs = 15;
const kTypeTotalMs = 800;

// The newest segment typed out while a recording runs: its first characters, then a few more every tick.
function useTyping(last: ShownSegment | undefined, active: boolean): { id: string; visible: string } | null {
  const [progress, setProgress] = useState<{ id: string; shown: number } | null>(null);
  const id = active && last ? last.id : null;
  const full = last?.text ?? '';
  useEffect(() => {
    if (id === null) return;
    const step = Math.max(2, Math.ceil(full.length / (kTypeTotalMs / kTypeTickMs)));
    const timer = window.setInterval(() => {
      setProgress((p) => {
        const shown = (p?.id === id ? p.shown : Math.min(5, full.length)) + step;
        if (shown >= full.length) window.clearInterval(timer);
        return { id, shown };
      });
    }, kTypeTickMs);
    return () => window.clearInterval(timer);
  }, [id, full]);
  if (id === null) return null;
  const shown = progress?.id === id ? progress.shown : Math.min(5, full.length);
  return shown >= full.length ? null : { id, visible: full.slice(0, shown) };
}

export function TranscriptPanel() {
  const t = useTranslations();
  const { transcripts, availableTabs, onCopyTranscript, onOpenMeetingFolder, folderAvailable } = useAIChatTab();
  const segments = transcripts as ShownSegment[];
  const { isRecording, isPaused, displaySeconds, changeTime } = useRecordingState();
  const [markers, setMarkers] = useState<StatusMarker[]>([]);
  const previous = useRef<{ isRecording: boolean; isPaused: boolean } | null>(null);
  const log = useRef<HTMLDivElement>(null);
  const [atBottom, setAtBottom] = useState(true);
  const typing = useTyping(segments[segments.length - 1], isRecording);

  useEffect(() => {
    const before = previous.current;
    previous.current = { isRecording, isPaused };
    if (!before) return;
    const add = (type: MarkerType) =>
      setMarkers((m) => [...m, { id: `system-${type}-${Date.now()}`, type, time: changeTime }]);
    if (isRecording && !before.isRecording) setMarkers([]);
    else if (!isRecording && before.isRecording) add('stopped');
    else if (isRecording && isPaused && !before.isPaused) add('paused');
    else if (isRecording && !isPaused && before.isPaused) add('resumed');
    // Only the flags' changes make markers; the time of the change comes with them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isRecording, isPaused]);

  const rows = transcriptRows(segments, markers);

  useLayoutEffect(() => {
    const el = log.current;
    if (el && atBottom) el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
  }, [rows.length, typing?.visible, atBottom]);

  const onScroll = () => {
    const el = log.current;
    if (el) setAtBottom(el.scrollHeight - el.scrollTop - el.clientHeight < 24);
  };

  const listening = (
    <div className="listening" data-testid="listening">
      <Icon name="mic" size={14} />
      <span className={isPaused ? '' : 'shimmer'}>
        {isPaused ? t('transcriptDrawer.recordingPaused') : t('transcriptDrawer.listening')}
      </span>
      <span className="listening-time">{clockText(displaySeconds)}</span>
    </div>
  );

  return (
    <aside className="transcript-panel" aria-labelledby="transcript-panel-title">
      <h2 className="panel-head" id="transcript-panel-title">
        {t(availableTabs[0]?.labelKey ?? 'chat.tabs.transcript')}
      </h2>
      <div
        className="transcript-log"
        ref={log}
        onScroll={onScroll}
        tabIndex={0}
        role="log"
        aria-labelledby="transcript-panel-title"
      >
        {rows.length === 0 && !isRecording && (
          <p className="muted empty-log">{t('transcriptDrawer.noTranscriptsAvailable')}</p>
        )}
        {rows.map((row) =>
          row.kind === 'marker' ? (
            <div key={row.marker.id} className="marker-row" data-marker={row.marker.type}>
              <span className="marker">
                {t(
                  row.marker.type === 'paused'
                    ? 'transcriptDrawer.systemPaused'
                    : row.marker.type === 'resumed'
                      ? 'transcriptDrawer.systemResumed'
                      : 'transcriptDrawer.systemStopped',
                )}
              </span>
            </div>
          ) : (
            <SegmentRow
              key={row.segment.id}
              segment={row.segment}
              visible={typing?.id === row.segment.id ? typing.visible : null}
              silence={t('transcriptDrawer.silence')}
            />
          ),
        )}
        {isRecording && !isPaused && listening}
        {isRecording && isPaused && rows.length === 0 && listening}
      </div>
      {!atBottom && (
        <button
          type="button"
          className="round-button small scroll-down"
          aria-label={t('transcriptDrawer.scrollToLatest')}
          onClick={() => setAtBottom(true)}
        >
          <Icon name="arrowDown" size={14} />
        </button>
      )}
      {segments.length > 0 && (
        <div className="panel-foot">
          <button type="button" className="btn btn-outline btn-sm pill" onClick={() => void onCopyTranscript()}>
            <Icon name="document" size={14} />
            {t('chat.transcriptTab.copy')}
          </button>
          <button
            type="button"
            className="btn btn-outline btn-sm pill"
            disabled={!folderAvailable}
            onClick={() => void onOpenMeetingFolder()}
          >
            <Icon name="folder" size={14} />
            {t('chat.transcriptTab.recording')}
          </button>
        </div>
      )}
    </aside>
  );
}

function SegmentRow({ segment, visible, silence }: { segment: ShownSegment; visible: string | null; silence: string }) {
  const raw = visible ?? segment.text;
  const text = visible === null && !segment.text.trim() ? silence : cleanTranscriptText(raw);
  return (
    <div className="segment-row" data-segment-id={segment.id}>
      <span className="segment-text">{text}</span>
      <span className="time-tag">{timeLabel(segment)}</span>
    </div>
  );
}
