import { useCallback, useMemo, useState } from 'react';
import { replaceRoute, useRoute } from '../../platform/router';

// The page's address with some parameters changed (null removes one).
export function addressWith(search: string, changes: Record<string, string | null>): string {
  const params = new URLSearchParams(search);
  for (const [key, value] of Object.entries(changes)) {
    if (value === null) params.delete(key);
    else params.set(key, value);
  }
  const query = params.toString();
  return `/meeting${query ? `?${query}` : ''}`;
}

// The meeting the page shows, kept in its address: `id`, and the calendar event it was opened for.
export function useMeetingAddress() {
  const { search } = useRoute();
  const params = useMemo(() => new URLSearchParams(search), [search]);
  const addressId = params.get('id');
  const [meetingId, setMeetingIdState] = useState<string | null>(addressId);
  const [calendarEventId] = useState(() => params.get('calendar_event_id'));

  // The page changes its meeting in the address without a new history entry.
  const setMeetingId = useCallback((id: string | null) => {
    setMeetingIdState(id);
    try {
      replaceRoute(addressWith(window.location.search, { id }));
    } catch (error) {
      console.error('Failed to update browser history:', error);
    }
  }, []);

  // A navigation the page did not make (the sidebar, a search hit) opens that meeting here.
  const [seenAddressId, setSeenAddressId] = useState(addressId);
  if (seenAddressId !== addressId) {
    setSeenAddressId(addressId);
    if (addressId !== meetingId) {
      console.log('External navigation detected:', addressId);
      setMeetingIdState(addressId);
    }
  }

  return { search, params, addressId, meetingId, setMeetingId, calendarEventId };
}
