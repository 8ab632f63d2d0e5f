// The pages' one usage-analytics client. Identity, session and counters live in the store file
// `analytics.json`; events go to the configured analytics host, and nowhere when none is configured.

import type { Invoke } from '../bridge/commands';
import type { StoreFile } from '../platform/store';

export const kAppVersion = '1.1.1';

export interface DeviceInfo {
  platform: string;
  os_version: string;
  architecture: string;
}

export type EventProperties = Record<string, unknown>;

// Delivers events to the analytics service; null when the deployment configures none.
export interface AnalyticsSender {
  identify(distinctId: string, properties: EventProperties): void;
  capture(event: string, distinctId: string, properties: EventProperties): void;
  reset(): void;
}

export interface AnalyticsDeps {
  invoke: Invoke;
  openStore: () => StoreFile;
  makeSender: () => Promise<AnalyticsSender | null>;
  userAgent: () => string;
  now: () => number;
  random: () => number;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

export function deviceInfoFrom(userAgent: string): DeviceInfo {
  const ua = userAgent.toLowerCase();
  const platform = ua.includes('mac')
    ? 'macOS'
    : ua.includes('win')
      ? 'Windows'
      : ua.includes('linux')
        ? 'Linux'
        : 'unknown';
  const architecture =
    ua.includes('arm') || ua.includes('aarch64')
      ? 'aarch64'
      : ua.includes('x86_64') || ua.includes('x64')
        ? 'x86_64'
        : ua.includes('x86')
          ? 'x86'
          : 'unknown';
  return { platform, os_version: userAgent, architecture };
}

export function makeId(prefix: string, nowMs: number, random: number): string {
  return `${prefix}_${nowMs}_${random.toString(36).substring(2, 11)}`;
}

// The UTC calendar date, YYYY-MM-DD.
export function utcDate(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

export interface TranscriptSegmentLike {
  text: string;
  audio_start_time?: number | null;
  audio_end_time?: number | null;
}

export function meetingDurationSeconds(segments: TranscriptSegmentLike[]): number {
  if (segments.length === 0 || segments[0].audio_start_time == null) return 0;
  const last = segments[segments.length - 1];
  if (last.audio_end_time) return last.audio_end_time;
  return last.audio_start_time ?? 0;
}

export function wordCount(segments: TranscriptSegmentLike[]): number {
  return segments.reduce((sum, s) => sum + s.text.split(/\s+/).length, 0);
}

export class PageAnalytics {
  isInitialized = false;
  distinctId: string | null = null;
  sessionId: string | null = null;
  sessionStartTime: number | null = null;
  meetingsInSession = 0;
  deviceInfo: DeviceInfo | null = null;
  private initializationPromise: Promise<void> | null = null;
  private sender: AnalyticsSender | null = null;

  constructor(private readonly deps: AnalyticsDeps) {}

  private nowIso() {
    return new Date(this.deps.now()).toISOString();
  }

  initialize(): Promise<void> {
    if (this.isInitialized) return Promise.resolve();
    if (this.initializationPromise) return this.initializationPromise;
    this.initializationPromise = this.run().catch((error) => {
      this.deps.log.error('Failed to initialize analytics:', error);
      this.initializationPromise = null;
      throw error;
    });
    return this.initializationPromise;
  }

  private async run(): Promise<void> {
    const store = this.deps.openStore();
    let userId = await store.get<string>('user_id');
    if (!userId) {
      userId = makeId('user', this.deps.now(), this.deps.random());
      await store.set('user_id', userId);
      await store.set('is_first_launch', true);
      await store.set('first_launch_date', this.nowIso());
      await store.save();
    }
    this.distinctId = userId;
    this.deviceInfo = deviceInfoFrom(this.deps.userAgent());
    this.sender = await this.deps.makeSender();
    this.sender?.identify(userId, {
      app_version: kAppVersion,
      platform: this.deviceInfo.platform,
      os_version: this.deviceInfo.os_version,
      architecture: this.deviceInfo.architecture,
      first_seen: this.nowIso(),
    });
    this.sessionId = makeId('session', this.deps.now(), this.deps.random());
    this.sessionStartTime = this.deps.now();
    await store.set('current_session_id', this.sessionId);
    await store.save();
    await this.deps.invoke('init_analytics');
    await this.deps.invoke('set_analytics_distinct_id', { distinctId: userId });
    this.isInitialized = true;
    this.deps.log.log('Analytics initialized with distinct_id:', userId);
  }

  async track(name: string, properties: EventProperties = {}): Promise<void> {
    if (!this.isInitialized || !this.distinctId) {
      this.deps.log.warn('Analytics not initialized, skipping event:', name);
      return;
    }
    try {
      this.sender?.capture(name, this.distinctId, {
        ...properties,
        session_id: this.sessionId,
        app_version: kAppVersion,
        platform: this.deviceInfo?.platform,
        timestamp: this.nowIso(),
      });
    } catch (error) {
      this.deps.log.error(`Failed to send analytics event ${name}:`, error);
    }
  }

  trackSessionStarted() {
    return this.track('session_started', {
      session_id: this.sessionId,
      platform: this.deviceInfo?.platform,
      os_version: this.deviceInfo?.os_version,
    });
  }

  async trackFirstLaunch(): Promise<void> {
    try {
      const store = this.deps.openStore();
      if ((await store.get<boolean>('is_first_launch')) === true) {
        await this.track('first_launch');
        await store.set('is_first_launch', false);
        await store.save();
      }
    } catch (error) {
      this.deps.log.error('Failed to track first launch:', error);
    }
  }

  trackAppStarted() {
    return this.track('app_started');
  }

  async trackDailyActiveUser(): Promise<void> {
    try {
      const store = this.deps.openStore();
      const today = utcDate(this.deps.now());
      if ((await store.get<string>('last_daily_tracked')) !== today) {
        await this.track('daily_active_user', { date: today });
        await store.set('last_daily_tracked', today);
        await store.save();
      }
    } catch (error) {
      this.deps.log.error('Failed to track daily activity:', error);
    }
  }

  trackPageView(properties: { page: string }) {
    return this.track('page_view', properties);
  }

  trackMeetingDeleted(meetingId: string) {
    return this.track('meeting_deleted', { meeting_id: meetingId });
  }

  trackButtonClick(properties: { button: string; location: string }) {
    return this.track('button_clicked', properties);
  }

  async getMeetingsCountToday(): Promise<number> {
    try {
      const counts = await this.deps.openStore().get<Record<string, number>>('daily_meeting_counts');
      return counts?.[utcDate(this.deps.now())] ?? 0;
    } catch {
      return 0;
    }
  }

  async calculateDaysSince(key: string): Promise<number | null> {
    try {
      const stored = await this.deps.openStore().get<string>(key);
      if (!stored) return null;
      const then = Date.parse(stored);
      if (Number.isNaN(then)) return null;
      return Math.floor((this.deps.now() - then) / 86_400_000);
    } catch {
      return null;
    }
  }

  async trackMeetingCompleted(properties: {
    meeting_id: string;
    duration_seconds: number;
    transcript_segments: number;
    transcript_word_count: number;
    words_per_minute: number;
    meetings_today: number;
  }): Promise<void> {
    await this.track('meeting_completed', properties);
    this.meetingsInSession += 1;
    const store = this.deps.openStore();
    const total = ((await store.get<number>('total_meetings')) ?? 0) + 1;
    await store.set('total_meetings', total);
    await store.set('last_meeting_date', this.nowIso());
    const counts = (await store.get<Record<string, number>>('daily_meeting_counts')) ?? {};
    const today = utcDate(this.deps.now());
    await store.set('daily_meeting_counts', { ...counts, [today]: (counts[today] ?? 0) + 1 });
    await store.save();
  }

  // Called by the meeting page once a stopped recording has been saved.
  async recordMeetingCompletion(meetingId: string, segments: TranscriptSegmentLike[]): Promise<void> {
    try {
      const duration = meetingDurationSeconds(segments);
      const words = wordCount(segments);
      const meetingsToday = await this.getMeetingsCountToday();
      await this.trackMeetingCompleted({
        meeting_id: meetingId,
        duration_seconds: duration,
        transcript_segments: segments.length,
        transcript_word_count: words,
        words_per_minute: duration > 0 ? words / (duration / 60) : 0,
        meetings_today: meetingsToday,
      });
      const total = await this.deps.openStore().get<number>('total_meetings');
      if (total === 1) {
        const days = await this.calculateDaysSince('first_launch_date');
        await this.track('user_activated', {
          meetings_count: '1',
          days_since_install: days === null ? 'null' : String(days),
          first_meeting_duration_seconds: String(duration),
        });
      }
    } catch (error) {
      this.deps.log.error('Failed to track meeting completion analytics:', error);
    }
  }

  async shutdown(): Promise<void> {
    if (!this.isInitialized) return;
    if (this.sessionId && this.sessionStartTime !== null) {
      await this.track('session_ended', {
        session_id: this.sessionId,
        session_duration_seconds: String(Math.floor((this.deps.now() - this.sessionStartTime) / 1000)),
        meetings_in_session: String(this.meetingsInSession),
      });
    }
    this.sender?.reset();
    this.isInitialized = false;
    this.distinctId = null;
    this.sessionId = null;
    this.initializationPromise = null;
    this.deps.log.log('Analytics disabled');
  }
}

// Start-up sequence, once per page load. Returns false when the user has opted out.
export async function startPageAnalytics(analytics: PageAnalytics, openStore: () => StoreFile): Promise<boolean> {
  const store = openStore();
  if (!(await store.has('analyticsOptedIn'))) {
    await store.set('analyticsOptedIn', true);
    await store.save();
  }
  const optedIn = await store.get<boolean>('analyticsOptedIn');
  if (!optedIn) return false;
  await analytics.initialize();
  await analytics.trackSessionStarted();
  await analytics.trackFirstLaunch();
  await analytics.trackAppStarted();
  await analytics.trackDailyActiveUser();
  return true;
}
