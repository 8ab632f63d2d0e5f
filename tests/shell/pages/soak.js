// Evaluated by the window after every page load (test hooks on). Keeps its counts in session storage
// across reloads and navigations, drives a mix of calls and events for SOAK_SECONDS, and reports once
// through write_frontend_log as "soak report {...}".
(async () => {
  const kSeconds = __SOAK_SECONDS__;
  const kRoutes = ['/', '/meeting', '/candidates', '/vacancies', '/settings', '/no-such-page', '/'];
  const kMiB = 1024 * 1024;
  const post = (cmd, args = {}) => window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({ cmd, args }));
  const errorText = (e) => (typeof e === 'string' ? e : e && e.message);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const log = (message) => post('write_frontend_log', { level: 'info', message });

  // The first-run card would set up a Parakeet model on the empty home page; this run records on the
  // generated Whisper model already in the models folder.
  localStorage.setItem('tavelo_onboarding_completed', 'true');

  const saved = sessionStorage.getItem('soak');
  const s = saved ? JSON.parse(saved) : {
    start: Date.now(), loads: 0, step: 0, calls: 0, bad: 0, badSamples: [], lost: 0, sent: 0, seen: 0,
    missingTicks: 0, unhooked: 0, recording: '', stopped: '', burst: '', big: '', transcripts: 0, done: false,
  };
  if (s.done) return;
  s.loads += 1;
  const save = () => sessionStorage.setItem('soak', JSON.stringify(s));
  const fail = (what) => {
    s.bad += 1;
    if (s.badSamples.length < 5) s.badSamples.push(String(what).slice(0, 200));
  };

  // Events reach a page through the hook its bridge installs; pages without one (the not-found page) get
  // no ticks.
  for (let i = 0; i < 500 && !(window.__tavelo && window.__tavelo.event); i++) await sleep(20);
  const hook = window.__tavelo;
  const hooked = !!(hook && hook.event);
  let ticksSent = 0, ticksSeen = 0;
  if (!hooked) s.unhooked += 1;
  if (hooked) {
    const original = hook.event;
    hook.event = (name, payload) => {
      if (name === 'soak-tick') ticksSeen += 1;
      if (name === 'transcript-update') s.transcripts += 1;
      return original(name, payload);
    };
  }

  // One checked call: `expect` is the value, or {error} for a rejection with that text.
  const inFlight = new Set();
  const checked = (cmd, args, expect) => {
    s.calls += 1;
    const p = post(cmd, args).then(
      (reply) => {
        if (expect === undefined) return;
        if ('error' in expect) return fail(cmd + ' resolved, expected ' + expect.error);
        if (!expect.check(reply)) fail(cmd + ' replied ' + String(reply).slice(0, 80));
      },
      (e) => {
        if (expect === undefined || !('error' in expect) || errorText(e) !== expect.error) fail(cmd + ' rejected ' + errorText(e));
      },
    );
    inFlight.add(p);
    p.finally(() => inFlight.delete(p));
    return p;
  };
  const echoes = (value) => ({ check: (reply) => reply === JSON.stringify(value) });

  log('soak progress: load ' + s.loads + ' step ' + s.step + ' at ' + location.pathname + ' calls ' + s.calls);

  if (s.loads === 1) {
    // A page that sends 10,000 calls without awaiting them.
    const burst = [];
    for (let i = 0; i < 10000; i++) burst.push(checked('__test_echo', { value: i }, echoes(i)));
    await Promise.all(burst);
    s.burst = 'ok';
    // A 50 MB argument.
    await post('write_frontend_log', { level: 'debug', message: 'x'.repeat(50 * kMiB) }).then(
      () => (s.big = 'ok'), (e) => (s.big = 'rejected: ' + errorText(e)));
    await post('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny' });
    await post('start_recording_with_devices_and_meeting',
      { micDeviceName: 'VirtualMic (input)', systemDeviceName: 'Speakers (output)', meetingName: 'Soak' })
      .then(() => (s.recording = 'started'), (e) => (s.recording = 'refused: ' + errorText(e)));
    save();
    log('soak progress: recording ' + s.recording);
  }

  // Calls made just before leaving the page: their replies arrive for a page that is gone.
  const leave = (target) => {
    for (let i = 0; i < 20; i++) post('__test_echo', { value: i, delay_ms: 50 + 20 * i }).catch(() => {});
    save();
    if (target === null) location.reload();
    else location.href = target;
  };

  let n = 0;
  for (;;) {
    const f = (Date.now() - s.start) / (kSeconds * 1000);
    // Reloads at 15% and 30%, every route from 45%, the recording stopped at 85%, done at 100%.
    const plan = [0.15, 0.3, ...kRoutes.map((_, i) => 0.45 + (0.35 * i) / kRoutes.length)];
    if (s.step < plan.length && f >= plan[s.step]) {
      await settleTicks();
      s.step += 1;
      return leave(s.step <= 2 ? null : kRoutes[s.step - 3]);
    }
    if (f >= 0.85 && !s.stopped && s.recording === 'started') {
      log('soak progress: stopping the recording');
      await post('stop_recording', { args: { save_path: '' } }).then(
        () => (s.stopped = 'ok'), (e) => (s.stopped = 'rejected: ' + errorText(e)));
      save();
    }
    if (f >= 1) break;

    n += 1;
    const k = n % 10;
    if (k === 0) checked('get_recording_state', {}, { check: (r) => typeof r === 'string' && r.includes('is_recording') });
    else if (k === 1) checked('get_transcription_status', {}, { check: (r) => typeof r === 'string' && r.includes('chunks_in_queue') });
    else if (k === 2) checked('__test_echo', { value: { n, text: 'ünïcødé ✓ ' + n } }, echoes({ n, text: 'ünïcødé ✓ ' + n }));
    else if (k === 3) checked('__test_echo', { value: n, delay_ms: n % 200 }, echoes(n));
    else if (k === 4) checked('__test_echo', { error: 'expected failure ' + n }, { error: 'expected failure ' + n });
    else if (k === 5) checked('no_such_command', {}, { error: 'Command no_such_command not found' });
    else if (k === 6 && n % 50 === 6) checked('__test_echo', { size: kMiB }, { check: (r) => typeof r === 'string' && r.length === kMiB + 2 });
    else if (k === 7 && hooked) { ticksSent += 1; checked('__test_emit', { event: 'soak-tick', payload: n }, { check: () => true }); }
    else if (k === 8) checked('__test_echo', { value: null, delay_ms: 5 }, echoes(null));
    if (inFlight.size >= 8) await Promise.race(inFlight);
    if (n % 10 === 9) await sleep(15);
    if (n % 500 === 0) save();
  }

  log('soak progress: waiting for ' + inFlight.size + ' calls');
  // Every call of the last page must be answered.
  const answered = await Promise.race([Promise.all([...inFlight]).then(() => true), sleep(30000).then(() => false)]);
  if (!answered) s.lost += inFlight.size;
  await settleTicks();
  s.done = true;
  save();
  await log('soak report ' + JSON.stringify(s));

  // Events are never lost while their page lives: wait briefly for the ones still on their way.
  async function settleTicks() {
    await Promise.all([...inFlight]);
    for (let i = 0; i < 100 && ticksSeen < ticksSent; i++) await sleep(20);
    s.sent += ticksSent;
    s.seen += ticksSeen;
    s.missingTicks += Math.max(0, ticksSent - ticksSeen);
    if (ticksSent !== ticksSeen) s.badSamples.push('load ' + s.loads + ' ' + location.pathname + ': ticks ' + ticksSeen + '/' + ticksSent);
    ticksSent = ticksSeen = 0;
  }
})();
