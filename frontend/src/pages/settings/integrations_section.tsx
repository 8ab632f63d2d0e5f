import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { useSidebar } from '../../state/meetings_store_provider';
import { IntegrationCard, SettingsSection } from './settings_layout';
import { useCalendarConnection } from './use_calendar_connection';

// Calendars: Google works; the others are announced.
export function IntegrationsSection() {
  const t = useTranslations();
  const { isCalendarConnected, refetchCalendarEvents } = useSidebar();
  const { connecting, syncing, disconnecting, connectCalendar, syncCalendar, disconnectCalendar } =
    useCalendarConnection(refetchCalendarEvents);
  return (
    <SettingsSection title={t('calendar.integrations')} description={t('calendar.integrationsDescription')}>
      <IntegrationCard
        icon="calendar"
        title={t('calendar.googleCalendar')}
        description={isCalendarConnected ? t('calendar.connected') : t('calendar.notConnected')}
      >
        {isCalendarConnected ? (
          <>
            <button
              type="button"
              className="btn btn-outline btn-sm"
              disabled={syncing}
              onClick={() => void syncCalendar()}
            >
              <Icon name="refresh" size={14} className={syncing ? 'spin' : undefined} />
              {syncing ? t('calendar.refreshing') : t('calendar.refreshEvents')}
            </button>
            <button
              type="button"
              className="btn btn-destructive btn-sm"
              disabled={disconnecting}
              onClick={() => void disconnectCalendar()}
            >
              {disconnecting ? t('calendar.disconnecting') : t('calendar.disconnect')}
            </button>
          </>
        ) : (
          <button
            type="button"
            className="btn btn-primary btn-sm"
            disabled={connecting}
            onClick={() => void connectCalendar()}
          >
            {connecting ? t('home.connecting') : t('calendar.connect')}
          </button>
        )}
      </IntegrationCard>
      {(['calendar.yandexCalendar', 'calendar.outlookCalendar'] as const).map((key) => (
        <IntegrationCard
          key={key}
          icon="calendar"
          iconTile="muted"
          title={t(key)}
          description={t('calendar.comingSoon')}
          disabled
        >
          <button type="button" className="btn btn-outline btn-sm" disabled>
            {t('calendar.comingSoon')}
          </button>
        </IntegrationCard>
      ))}
    </SettingsSection>
  );
}
