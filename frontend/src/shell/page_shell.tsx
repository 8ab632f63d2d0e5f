import { type ReactNode, useEffect } from 'react';
import { AnalyticsProvider } from '../analytics/analytics_provider';
import { invoke } from '../bridge';
import { LocaleProvider, MessagesProvider } from '../i18n/locale_provider';
import { SidebarProvider } from '../state/meetings_store_provider';
import { RecordingStateProvider } from '../state/recording_state_provider';
import { AIChatTabProvider } from './ai_chat_tab';
import { ErrorBoundary } from './error_boundary';
import { installGlobalErrorCapture } from './error_capture';
import { NavigationSidebar, SidebarFrame } from './sidebar';
import { Toaster } from './toaster';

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
          <AnalyticsProvider>
            <RecordingStateProvider>
              <SidebarProvider>
                <AIChatTabProvider>
                  <SidebarFrame>
                    <NavigationSidebar />
                    <main className="sidebar-inset">
                      <ErrorBoundary>{children}</ErrorBoundary>
                    </main>
                  </SidebarFrame>
                </AIChatTabProvider>
              </SidebarProvider>
            </RecordingStateProvider>
          </AnalyticsProvider>
          <Toaster />
        </MessagesProvider>
      </LocaleProvider>
    </>
  );
}
