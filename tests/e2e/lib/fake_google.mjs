// A loopback stand-in for Google's sign-in, token, profile and Calendar endpoints, and a desktop opener
// (`xdg-open` first on PATH) that only writes down what it was asked to open, so the test can play the
// browser: it opens the sign-in address itself, and the fake answers it as Google does after consent, by
// sending the browser on to the application's redirect address with a code and the state it was given.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { stopServerAtFileEnd } from './file_end.mjs';

const kCode = '4/0road-code';
const kAccessToken = 'road-access-token';

// An event of the Calendar API's list; a meeting link makes the core keep it.
export function calendarEvent(id, title, start, minutes = 30) {
  return {
    id,
    status: 'confirmed',
    summary: title,
    start: { dateTime: start.toISOString() },
    end: { dateTime: new Date(start.getTime() + minutes * 60_000).toISOString() },
    hangoutLink: `https://meet.example/${id}`,
    attendees: [{ email: 'recruiter@example.com', responseStatus: 'accepted' }, { email: 'candidate@example.com' }],
  };
}

// `state.events` is what the calendar lists; `state.tokenRequests` holds the bodies of the token requests.
export function startFakeGoogle() {
  const state = { events: [], tokenRequests: [], signIns: 0 };
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const url = new URL(request.url, 'http://127.0.0.1');
      const json = (status, value) => {
        response.writeHead(status, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(value));
      };
      const signedIn = request.headers.authorization === `Bearer ${kAccessToken}`;
      if (url.pathname === '/auth') {
        // Consent given at once: back to the application with a code and the state it sent.
        state.signIns += 1;
        const back = new URL(url.searchParams.get('redirect_uri'));
        back.searchParams.set('code', kCode);
        back.searchParams.set('state', url.searchParams.get('state'));
        response.writeHead(302, { Location: back.toString() });
        return response.end();
      }
      if (url.pathname === '/token' && request.method === 'POST') {
        const form = Object.fromEntries(new URLSearchParams(body));
        state.tokenRequests.push(form);
        if (form.grant_type === 'authorization_code' && form.code !== kCode) return json(400, { error: 'invalid_grant' });
        return json(200, { access_token: kAccessToken, token_type: 'Bearer', expires_in: 3599, refresh_token: 'road-refresh-token' });
      }
      if (url.pathname === '/revoke') return json(200, {});
      if (!signedIn) return json(401, { error: { code: 401, message: 'Invalid Credentials' } });
      if (url.pathname === '/oauth2/v2/userinfo') return json(200, { id: '42', email: 'recruiter@example.com', verified_email: true });
      if (url.pathname === '/calendar/v3/calendars/primary/events') return json(200, { kind: 'calendar#events', items: state.events });
      return json(404, { error: { code: 404, message: 'Not Found' } });
    });
  });
  const close = stopServerAtFileEnd(server);
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}`;
      // The keys a deployment file needs to send the core's Google traffic here.
      const deployment = {
        google_client_id: 'road-client.apps.example',
        google_client_secret: 'road-client-secret',
        google_auth_url: `${url}/auth`,
        google_token_url: `${url}/token`,
        google_revoke_url: `${url}/revoke`,
        google_calendar_api_url: url,
      };
      resolve({ state, url, deployment, close });
    }),
  );
}

// The desktop's opener, replaced in `dir`: returns the PATH that finds it first and a reader of the
// addresses it was given, one per call.
export function fakeOpener(dir) {
  const bin = join(dir, 'bin');
  const log = join(dir, 'opened.txt');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return {
    path: `${bin}:${process.env.PATH}`,
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}
