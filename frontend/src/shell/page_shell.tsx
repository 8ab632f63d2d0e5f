import { type ReactNode, useEffect } from 'react';
import { AnalyticsProvider } from '../analytics/analytics_provider';
import { invoke } from '../bridge';
import { LocaleProvider, MessagesProvider } from '../i18n/locale_provider';
import { SidebarProvider } from '../state/meetings_store_provider';
import { RecordingSessionProvider } from '../state/recording_session_provider';
import { RecordingStateProvider } from '../state/recording_state_provider';
import { AIChatTabProvider } from './ai_chat_tab';
import { ErrorBoundary } from './error_boundary';
import { MeetingReminderBanner } from './reminder_banner';
import { installGlobalErrorCapture } from './error_capture';
import { KeyringPromptNotice } from './keyring_prompt_notice';
import { RecoveredRecordingNotice } from './recovered_recording_notice';
import { NavigationSidebar, SidebarFrame } from './sidebar';
import { Toaster } from './toaster';
import { ViewRestartedNotice, ViewRestartProvider } from './view_restarted_notice';

function GlobalErrorCapture() {
  useEffect(() => installGlobalErrorCapture(window, invoke), []);
  return null;
}

// The root layout every route renders in.
export function PageShell({ children }: { children: ReactNode }) {
  return (
    <>
      <GlobalErrorCapture />
      <LocaleProvider>
        <MessagesProvider>
          <ViewRestartProvider>
            <AnalyticsProvider>
              <RecordingStateProvider>
                <SidebarProvider>
                  <RecordingSessionProvider>
                    <AIChatTabProvider>
                      <SidebarFrame>
                        <NavigationSidebar />
                        <main className="sidebar-inset">
                          <MeetingReminderBanner />
                          <div className="route-area">
                            <ErrorBoundary>{children}</ErrorBoundary>
                          </div>
                        </main>
                      </SidebarFrame>
                    </AIChatTabProvider>
                  </RecordingSessionProvider>
                </SidebarProvider>
              </RecordingStateProvider>
            </AnalyticsProvider>
            <RecoveredRecordingNotice />
            <KeyringPromptNotice />
            <ViewRestartedNotice />
          </ViewRestartProvider>
          <Toaster />
        </MessagesProvider>
      </LocaleProvider>
    </>
  );
}
