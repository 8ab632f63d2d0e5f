// The core's commands as the pages call them: every name of the core's command table with its argument
// shape, and the reply types the pages read. test/commands.test.ts checks the names, argument keys and
// kinds against the core's sources, so the two cannot drift apart.

// What an argument holds; a trailing '?' marks one that may be absent or null.
interface Kinds {
  string: string;
  number: number;
  boolean: boolean;
  json: unknown;
  'string[]': string[];
  'number[]': number[];
  'json[]': unknown[];
  'TranscriptSegmentInput[]': TranscriptSegmentInput[];
  StopRecordingArgs: { save_path: string };
  // Whole records the settings pages send back as they read them.
  RecordingPreferences: Record<string, unknown>;
  MicWatcherSettings: Record<string, unknown>;
  NotificationSettings: Record<string, unknown>;
  Notification: Record<string, unknown>;
}
type Kind = keyof Kinds;
export type ArgKind = Kind | `${Kind}?`;

export interface TranscriptSegmentInput {
  id: string;
  text: string;
  timestamp: string;
  sequence_id?: number;
  chunk_start_time?: number;
  is_partial?: boolean;
  confidence?: number;
  audio_start_time?: number;
  audio_end_time?: number;
  duration?: number;
}

const none = {} as const;
const model = { modelName: 'string' } as const;
const meeting = { meetingId: 'string' } as const;
const token = { authToken: 'string?' } as const;
const devices = { micDeviceName: 'string?', systemDeviceName: 'string?' } as const;

export const kCommandArgs = {
  // Application shell, recording and logs
  start_recording: { ...devices, meetingName: 'string?', meetingId: 'string?' },
  start_recording_with_devices: devices,
  start_recording_with_devices_and_meeting: { ...devices, meetingName: 'string?', meetingId: 'string?' },
  stop_recording: { args: 'StopRecordingArgs' },
  save_transcript: { filePath: 'string', content: 'string' },
  read_audio_file: { filePath: 'string' },
  get_audio_devices: none,
  is_audio_level_monitoring: none,
  get_language_preference: none,
  set_language_preference: { language: 'string' },
  get_transcription_status: none,
  open_system_settings: { preferencePane: 'string' },
  get_log_directory: none,
  open_log_folder: none,
  write_frontend_log: { level: 'string', message: 'string' },
  init_analytics: none,
  disable_analytics: none,
  is_analytics_enabled: none,
  set_analytics_distinct_id: { distinctId: 'string' },
  track_meeting_ended: {
    transcriptionProvider: 'string',
    transcriptionModel: 'string',
    summaryProvider: 'string',
    summaryModel: 'string',
    totalDurationSeconds: 'number?',
    activeDurationSeconds: 'number',
    pauseDurationSeconds: 'number',
    microphoneDeviceType: 'string',
    systemAudioDeviceType: 'string',
    chunksProcessed: 'number',
    transcriptSegmentsCount: 'number',
    hadFatalError: 'boolean',
  },
  show_console: none,
  hide_console: none,
  toggle_console: none,
  // Data store
  api_get_meetings: token,
  api_get_meeting: { ...meeting, ...token },
  api_delete_meeting: { ...meeting, ...token },
  api_save_meeting_title: { ...meeting, title: 'string', ...token },
  api_create_interview: { title: 'string' },
  api_update_interview_recruitment: { ...meeting, candidateId: 'string?', vacancyId: 'string?', title: 'string' },
  api_search_transcripts: { query: 'string', ...token },
  api_save_transcript: {
    meetingTitle: 'string',
    transcripts: 'TranscriptSegmentInput[]',
    folderPath: 'string?',
    candidateName: 'string?',
    vacancyId: 'string?',
    candidateId: 'string?',
    meetingId: 'string?',
    ...token,
  },
  api_get_model_config: token,
  api_save_model_config: {
    provider: 'string',
    model: 'string',
    whisperModel: 'string',
    apiKey: 'string?',
    apiEndpoint: 'string?',
    ...token,
  },
  api_get_api_key: { provider: 'string', ...token },
  api_get_transcript_config: token,
  api_save_transcript_config: { provider: 'string', model: 'string', apiKey: 'string?', ...token },
  api_get_transcript_api_key: { provider: 'string', ...token },
  open_meeting_folder: meeting,
  open_external_url: { url: 'string' },
  get_database_directory: none,
  open_database_folder: none,
  // Audio devices, permissions, system audio and the microphone watcher
  check_screen_recording_permission_command: none,
  request_screen_recording_permission_command: none,
  check_system_audio_permissions_command: none,
  list_system_audio_devices_command: none,
  start_system_audio_capture_command: none,
  start_system_audio_monitoring: none,
  stop_system_audio_monitoring: none,
  get_system_audio_monitoring_status: none,
  get_active_audio_output: none,
  start_audio_level_monitoring: { deviceNames: 'string[]' },
  stop_audio_level_monitoring: none,
  get_mic_watcher_settings: none,
  set_mic_watcher_settings: { settings: 'MicWatcherSettings' },
  get_mic_watcher_status: none,
  start_mic_watcher: none,
  stop_mic_watcher: none,
  // Recording pipeline
  is_recording: none,
  pause_recording: none,
  resume_recording: none,
  is_recording_paused: none,
  get_recording_state: none,
  get_recording_meeting_name: none,
  get_recording_meeting_id: none,
  update_recording_meeting_name: { meetingName: 'string' },
  get_meeting_folder_path: none,
  get_transcript_history: none,
  get_reconnection_status: none,
  poll_audio_device_events: none,
  attempt_device_reconnect: { deviceName: 'string', deviceType: 'string' },
  get_recording_preferences: none,
  set_recording_preferences: { preferences: 'RecordingPreferences' },
  get_default_recordings_folder_path: none,
  open_recordings_folder: none,
  open_recovered_recording_folder: { folderPath: 'string' },
  take_recovered_recordings: none,
  get_last_stopped_recording: none,
  store_stopped_recording: none,
  select_recording_folder: none,
  set_audio_backend: { backend: 'string' },
  get_current_audio_backend: none,
  get_available_audio_backends: none,
  get_audio_backend_info: none,
  // Whisper engine and batch transcription
  whisper_init: none,
  whisper_load_model: model,
  whisper_download_model: model,
  whisper_cancel_download: model,
  whisper_delete_corrupted_model: model,
  whisper_transcribe_audio: { audioData: 'number[]' },
  whisper_is_model_loaded: none,
  whisper_get_current_model: none,
  whisper_get_available_models: none,
  whisper_has_available_models: none,
  whisper_validate_model_ready: none,
  whisper_get_models_directory: none,
  open_models_folder: none,
  initialize_parallel_processor: { maxWorkers: 'number?', memoryBudgetMb: 'number?' },
  start_parallel_processing: { audioChunks: 'json[]', modelName: 'string' },
  pause_parallel_processing: none,
  resume_parallel_processing: none,
  stop_parallel_processing: none,
  get_parallel_processing_status: none,
  get_system_resources: none,
  check_resource_constraints: none,
  calculate_optimal_workers: none,
  test_parallel_processing_setup: none,
  prepare_audio_chunks: { audioData: 'number[]', sampleRate: 'number', chunkDurationMs: 'number?' },
  // Parakeet engine
  parakeet_init: none,
  parakeet_load_model: model,
  parakeet_download_model: model,
  parakeet_cancel_download: model,
  parakeet_delete_corrupted_model: model,
  parakeet_transcribe_audio: { audioData: 'number[]' },
  parakeet_is_model_loaded: none,
  parakeet_get_current_model: none,
  parakeet_get_available_models: none,
  parakeet_has_available_models: none,
  parakeet_validate_model_ready: none,
  parakeet_get_models_directory: none,
  open_parakeet_models_folder: none,
  // Scorecards, blocks, candidates and vacancies
  get_block_library: none,
  get_default_scorecard_blocks: none,
  create_library_block: { name: 'string', prompt: 'string' },
  update_library_block: { blockId: 'string', name: 'string', prompt: 'string' },
  delete_library_block: { blockId: 'string' },
  get_vacancy_blocks: { vacancyId: 'string' },
  attach_library_block: { vacancyId: 'string', blockId: 'string' },
  create_custom_block: { vacancyId: 'string', name: 'string', prompt: 'string' },
  remove_custom_block: { vacancyId: 'string', blockId: 'string' },
  toggle_vacancy_block: { vacancyId: 'string', blockId: 'string', enabled: 'boolean' },
  get_interview_blocks: { ...meeting, vacancyId: 'string?' },
  add_interview_block: { ...meeting, blockId: 'string' },
  remove_interview_block: { ...meeting, blockId: 'string' },
  set_interview_block_visibility: { ...meeting, blockId: 'string', visible: 'boolean' },
  reinit_interview_blocks: { ...meeting, vacancyId: 'string?' },
  create_interview_custom_block: { ...meeting, name: 'string', prompt: 'string' },
  generate_scorecard: { ...meeting, vacancyId: 'string?', candidateId: 'string?' },
  generate_missing_scorecard_block: {
    scorecardId: 'string',
    blockId: 'string',
    ...meeting,
    vacancyId: 'string?',
    candidateId: 'string?',
  },
  regenerate_scorecard_block: { sectionId: 'string', ...meeting, vacancyId: 'string?', candidateId: 'string?' },
  dismiss_scorecard_regeneration: { scorecardId: 'string', vacancyId: 'string', candidateId: 'string?' },
  get_scorecard: meeting,
  get_scorecard_sections: { scorecardId: 'string' },
  save_scorecard_section_content: { sectionId: 'string', content: 'string' },
  get_candidate: { candidateId: 'string' },
  get_candidates: none,
  create_candidate: { name: 'string', cvText: 'string' },
  update_candidate: { candidateId: 'string', name: 'string', cvText: 'string' },
  create_vacancy: { name: 'string', description: 'string' },
  get_vacancy: { vacancyId: 'string' },
  get_vacancies: none,
  get_openrouter_models: none,
  // Calendar, reminders and notifications
  google_calendar_connect: none,
  google_calendar_handle_callback: { code: 'string', state: 'string' },
  google_calendar_disconnect: none,
  google_calendar_is_connected: none,
  google_calendar_get_upcoming_events: none,
  google_calendar_get_event: { eventId: 'string' },
  google_calendar_link_event_to_meeting: { eventId: 'string', ...meeting },
  google_calendar_sync_now: none,
  get_notification_settings: none,
  set_notification_settings: { settings: 'NotificationSettings' },
  is_notification_system_ready: none,
  show_test_notification: none,
  show_notification: { notification: 'Notification' },
  set_notification_consent: { consent: 'boolean' },
  initialize_notification_manager_manual: none,
  test_notification_with_auto_consent: none,
  set_manual_dnd: { enabled: 'boolean' },
  is_dnd_active: none,
  get_system_dnd_status: none,
  get_notification_stats: none,
  clear_notifications: none,
  request_notification_permission: none,
} as const satisfies Record<string, Readonly<Record<string, ArgKind>>>;

// The window shell's page components ("plugin:<component>|<operation>") and the serve mode's test hook.
export const kShellCommandArgs = {
  'plugin:store|get': { path: 'string', key: 'string' },
  'plugin:store|set': { path: 'string', key: 'string', value: 'json' },
  'plugin:store|load': { path: 'string' },
  'plugin:store|save': { path: 'string' },
  'plugin:app|analytics_settings': none,
  'plugin:path|app_data_dir': none,
  'plugin:dialog|save': { defaultPath: 'string?', filters: 'json?' },
  'plugin:fs|write_file': { path: 'string', contents: 'string' },
  'plugin:app|version': none,
  'plugin:updater|check': none,
  'plugin:updater|download_and_install': { rid: 'number' },
  'plugin:process|restart': none,
  'plugin:event|emit': { event: 'string', payload: 'json' },
  __test_emit: { event: 'string', payload: 'json' },
  __test_answer_save_dialog: { path: 'string?' },
} as const satisfies Record<string, Readonly<Record<string, ArgKind>>>;

type Spec = typeof kCommandArgs & typeof kShellCommandArgs;
export type CommandName = keyof Spec;

type Optional<K> = K extends `${string}?` ? true : false;
type KindOf<K> = Kinds[(K extends `${infer B}?` ? B : K) & Kind];
export type ArgsOf<C extends CommandName> = {
  -readonly [A in keyof Spec[C] as Optional<Spec[C][A]> extends true ? never : A]: KindOf<Spec[C][A]>;
} & {
  -readonly [A in keyof Spec[C] as Optional<Spec[C][A]> extends true ? A : never]?: KindOf<Spec[C][A]> | null;
};

// Reply rows the pages read (snake_case as the core sends them).
export interface MeetingRow {
  id: string;
  title: string;
  created_at: string;
  candidate_id?: string | null;
  vacancy_id?: string | null;
  folder_path?: string | null;
}
export interface SearchHitRow {
  id: string;
  title: string;
  matchContext: string;
  timestamp: string;
}
export interface CalendarEventRow {
  id: string;
  calendar_id?: string;
  title: string;
  description?: string | null;
  start_time: string;
  end_time: string;
  participants: string | null;
  location?: string | null;
  meeting_link?: string | null;
  synced_at?: string;
  meeting_id: string | null;
}
export interface RecordingStateRow {
  is_recording: boolean;
  is_paused: boolean;
  is_active: boolean;
  recording_duration: number | null;
  active_duration: number | null;
  // The lanes quiet now, as `recording-lane-quiet` told them; absent from an older core.
  quiet_lanes?: LaneQuietRow[];
  // The stretches the lanes lost, as told so far by `recording-lane-gap`.
  lane_gaps?: LaneGapRow[];
}
export interface LaneQuietRow {
  deviceType: string;
  deviceName: string;
  cause: string;
  sinceSeconds: number;
}
export interface LaneGapRow extends LaneQuietRow {
  endSeconds: number;
}

// A recording an earlier run left for the app (finished after a crash, or imported at launch because no
// page saved it); `meeting_id` is the meeting it went into, null when the import failed.
export interface RecoveredRecordingNotice {
  folder_path: string;
  meeting_name: string | null;
  audio_seconds: number;
  segments: number;
  meeting_id: string | null;
  // Audio the recording had that the saved file lacks (silence in its place, or no file); absent from older cores.
  lost_seconds?: number;
  // Set when the folder could not be finished now (a full disk): its segments are in the interview, and
  // what waits ("audio", or "transcript" when even the transcript file could not be written) is finished
  // at a later launch.
  waiting?: 'audio' | 'transcript';
  save_error?: string;
}
// Event `recording-imported`: the core stored a recording's folder into a meeting (at launch, or as the
// program ends after a close, Quit or a signal).
export interface ImportedRecording {
  folder_path: string;
  meeting_id: string;
}
// The recording this process stopped last, until a save of its folder.
export interface StoppedRecordingRow {
  folder_path: string | null;
  meeting_name: string | null;
  meeting_id: string | null;
}

export interface StoredRecordingRow {
  meeting_id: string;
  segments: number;
}

export interface MeetingTranscriptRow {
  id: string;
  text: string;
  timestamp: string;
  audio_start_time?: number | null;
  audio_end_time?: number | null;
  duration?: number | null;
}
export interface MeetingDetailsRow {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  transcripts?: MeetingTranscriptRow[];
  candidate_id?: string | null;
  candidate_name?: string | null;
  vacancy_id?: string | null;
  vacancy_name?: string | null;
}

export interface TranscriptHistoryRow {
  id: string;
  text: string;
  audio_start_time: number;
  audio_end_time: number;
  duration: number;
  display_time: string;
  confidence: number;
  sequence_id: number;
}

export interface CandidateRow {
  id: string;
  name: string;
  cv_text: string;
  created_at: string;
  updated_at: string;
}

export interface VacancyRow {
  id: string;
  name: string;
  description: string;
  created_at: string;
  updated_at: string;
}
export interface VacancyBlockRow {
  id: string;
  name: string;
  prompt: string;
  is_default: boolean;
  position: number;
  enabled: boolean;
  vacancy_id: string;
}

// A newer published version; `rid` is the handle for downloading and installing it.
export interface UpdateCheckRow {
  rid: number;
  version: string;
  date: string | null;
  body: string | null;
}

// A catalogue model's status as the engines send it.
export type ModelStatusValue =
  | 'Available'
  | 'Missing'
  | { Downloading: { progress: number } }
  | { Error: string }
  | { Corrupted: { file_size: number; expected_min_size: number } };
export interface ParakeetModelRow {
  name: string;
  path: string;
  size_mb: number;
  quantization: 'FP32' | 'Int8';
  speed: string;
  status: ModelStatusValue;
  description: string;
}

// The stored language-model settings (the built-in default when none is stored).
export interface ModelConfig {
  provider: string;
  model: string;
  whisperModel: string;
  apiKey: string | null;
  apiEndpoint: string | null;
}

export interface RecordingPreferences {
  save_folder: string;
  auto_save: boolean;
  file_format: string;
  system_audio_backend?: string;
  preferred_mic_device: string | null;
  preferred_system_device: string | null;
  [other: string]: unknown;
}

export interface AudioDevice {
  name: string;
  // "Input" or "Output".
  device_type: string;
}

// The speech engine and model transcription uses (the default when none is stored).
export interface TranscriptConfigRow {
  provider: string;
  model: string;
  apiKey: string | null;
}

export interface ScorecardBlockModel {
  id: string;
  name: string;
  prompt: string;
  is_default: boolean;
  position: number;
  usage_count: number;
  created_at: string;
  updated_at: string;
}

export interface InterviewBlockRow {
  id: string;
  name: string;
  prompt: string;
  is_default: boolean;
  visible: boolean;
  is_custom: boolean;
}

export interface ScorecardRow {
  id: string;
  meeting_id: string;
  vacancy_id: string | null;
  status: 'pending' | 'generating' | 'completed' | 'completed_with_errors' | 'failed';
  error: string | null;
  candidate_id_at_generation: string | null;
  // A whole generation of this meeting runs now.
  regenerating?: boolean;
  // That run replaces this row, the earlier scorecard kept on show until the run's own is stored.
  replacing?: boolean;
}

export interface SectionRow {
  id: string;
  scorecard_block_id: string;
  block_name: string | null;
  block_prompt: string | null;
  content: string | null;
  status: 'pending' | 'generating' | 'completed' | 'failed';
  is_edited: boolean;
}

interface Results {
  get_transcript_history: TranscriptHistoryRow[];
  api_get_meeting: MeetingDetailsRow;
  get_transcription_status: {
    chunks_in_queue: number;
    is_processing: boolean;
    last_activity_ms?: number;
    // Its load runs beside the core's main thread; "loading" until it ends.
    speech_runtime: 'loading' | 'ready' | 'unavailable';
    speech_runtime_ready: boolean;
  };
  google_calendar_get_event: CalendarEventRow | null;
  'plugin:path|app_data_dir': string;
  'plugin:dialog|save': string | null;
  api_get_meetings: MeetingRow[];
  api_create_interview: string;
  api_delete_meeting: null;
  api_search_transcripts: SearchHitRow[];
  api_save_transcript: { status: string; message: string; meeting_id: string };
  google_calendar_connect: string;
  google_calendar_is_connected: boolean;
  google_calendar_get_upcoming_events: CalendarEventRow[];
  open_external_url: null;
  get_recording_state: RecordingStateRow;
  get_recording_meeting_name: string | null;
  get_recording_meeting_id: string | null;
  take_recovered_recordings: RecoveredRecordingNotice[];
  get_last_stopped_recording: StoppedRecordingRow | null;
  store_stopped_recording: StoredRecordingRow | null;
  write_frontend_log: null;
  init_analytics: null;
  set_analytics_distinct_id: null;
  'plugin:store|get': unknown;
  'plugin:store|set': null;
  'plugin:store|load': Record<string, unknown> | null;
  'plugin:store|save': null;
  'plugin:app|analytics_settings': { key: string; host: string } | null;
  'plugin:app|version': string;
  get_candidates: CandidateRow[];
  get_candidate: CandidateRow;
  create_candidate: string;
  update_candidate: null;
  get_vacancies: VacancyRow[];
  get_vacancy: VacancyRow;
  create_vacancy: string;
  get_vacancy_blocks: VacancyBlockRow[];
  toggle_vacancy_block: null;
  remove_custom_block: null;
  attach_library_block: null;
  'plugin:updater|check': UpdateCheckRow | null;
  'plugin:updater|download_and_install': null;
  'plugin:process|restart': null;
  parakeet_init: null;
  parakeet_load_model: null;
  parakeet_download_model: null;
  parakeet_cancel_download: null;
  parakeet_delete_corrupted_model: string;
  parakeet_transcribe_audio: string;
  parakeet_is_model_loaded: boolean;
  parakeet_get_current_model: string | null;
  parakeet_get_available_models: ParakeetModelRow[];
  parakeet_has_available_models: boolean;
  parakeet_validate_model_ready: string;
  parakeet_get_models_directory: string;
  open_parakeet_models_folder: null;
  get_audio_devices: AudioDevice[];
  get_recording_preferences: RecordingPreferences;
  get_language_preference: string;
  api_get_transcript_config: TranscriptConfigRow;
  api_get_model_config: ModelConfig;
  get_block_library: ScorecardBlockModel[];
  create_library_block: string;
  get_interview_blocks: InterviewBlockRow[];
  get_scorecard: ScorecardRow | null;
  get_scorecard_sections: SectionRow[];
}
export type ResultOf<C extends CommandName> = C extends keyof Results ? Results[C] : unknown;

// Arguments may be left out only when every one of them is optional.
type ArgList<C extends CommandName> = Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];
export type Invoke = <C extends CommandName>(cmd: C, ...args: ArgList<C>) => Promise<ResultOf<C>>;
