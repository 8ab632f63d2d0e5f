// Evaluated by the desktop window after every page load (test hooks on) for webkit_restart.test.mjs. The
// first load makes an interview on the home page, records into it from the meeting page until a segment
// shows, goes to the page the case names (or presses Stop when the case ends the page during the stop) and
// reports "ready"; the test then ends the page's web process. Each load after that reports "back <n>" with
// what the page shows, and the last one the case waits for stops the recording from the page (unless a stop
// is under way already) and reports "saved". Steps go through write_frontend_log as
// "restart-road <step> <json>"; a step that does not come about reports "restart-road failed <json>".
(async () => {
  const kCase = __CASE__;
  const kRestarted = 'Окно приложения перезапущено';
  const kHeardLimitMs = 240_000;

  const report = reportAs('restart-road');
  const rowCount = () => $$('.transcript-panel .segment-row').length;
  const toasts = () => $$('.toast').map((t) => t.textContent);
  // What the meeting page says of the interview it shows.
  const shownInterview = () => ({
    id: new URLSearchParams(location.search).get('id'),
    title: $('.title-field')?.value ?? null,
    candidate: $('[data-testid="candidate-card"] .link-card-name')?.textContent ?? null,
    vacancy: $('[data-testid="vacancy-card"] .link-card-name')?.textContent ?? null,
    date: $('.event-date-badge')?.textContent ?? null,
  });
  const choose = async (addLabel, name) => {
    button(addLabel).click();
    (await until(`the menu entry ${name}`, () => $$('[role="menuitem"]').find((e) => e.textContent.trim() === name))).click();
    await until(`${name} linked`, () => $$('.link-card-name').some((e) => e.textContent === name));
  };
  // The home page's recording pill, back to the recording's interview.
  const takePill = async () => {
    if (location.pathname !== '/') $('.nav-button[data-route="/"]').click();
    (await until('the recording pill', () => $('.home-page') && /\d+:\d{2}/.test($('#new-interview')?.textContent ?? '') && $('#new-interview'))).click();
    await until('the interview shown live', () => phase() === 'recording' && button('Остановить запись') && $('.title-field')?.value && $('.link-card-name'));
    return shownInterview();
  };
  let step = 'start';

  // The first-run card would switch the empty profile to a Parakeet model: mark it done and start again.
  if (localStorage.getItem('tavelo_onboarding_completed') !== 'true') {
    localStorage.setItem('tavelo_onboarding_completed', 'true');
    location.reload();
    return;
  }
  const loads = Number(localStorage.getItem('restart-road-loads') ?? '0') + 1;
  localStorage.setItem('restart-road-loads', String(loads));

  try {
    if (loads === 1) {
      step = 'record';
      await call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny', apiKey: null });
      await call('create_candidate', { name: 'Анна Смирнова', cvText: 'Пять лет на Go' });
      await call('create_vacancy', { name: 'Backend', description: 'Сервисы на Go' });
      (await until('the new-interview button', () => $('.home-page') && $('#new-interview'))).click();
      await until('the unstarted meeting page', () => phase() === 'unstarted');
      const id = new URLSearchParams(location.search).get('id');
      await choose('+ Кандидат', 'Анна Смирнова');
      await choose('+ Вакансия', 'Backend');
      $('.recording-control button').click();
      await until('the recording phase', () => phase() === 'recording' && button('Остановить запись'));
      await report('recording', { id, shown: shownInterview() });
      await until('a segment in the live transcript', () => rowCount() > 0, kHeardLimitMs);
      const rows = rowCount();
      // The pill before the page ends: the interview as it was shown.
      const pill = kCase.where === '/' ? await takePill() : null;
      if (kCase.where !== '/meeting') {
        $(`.nav-button[data-route="${kCase.where}"]`).click();
        await until(`the page at ${kCase.where}`, () => location.pathname === kCase.where && (kCase.where === '/' ? $('.home-page') : $('.settings-page')));
      }
      if (kCase.duringStop) {
        button('Остановить запись').click();
        await until('the stop under way', () => $('[data-stopping="true"]') || (phase() !== 'recording' && phase() !== null));
      }
      return report('ready', { id, rows, path: location.pathname, pill });
    }

    step = `back ${loads - 1}`;
    // A toast, or on the recording's meeting page an entry of its notices' strip.
    const notices = () => [...$$('.toast'), ...$$('[data-testid="view-restarted"]')];
    const restarted = await until('the notice that the view was restarted', () => notices().find((t) => t.textContent.includes(kRestarted)));
    const inStrip = Boolean(restarted.closest('[data-testid="lane-notices"]'));
    const shown = { path: location.pathname, notice: restarted.textContent, inStrip, state: await call('get_recording_state') };
    if (kCase.duringStop) {
      await report(step, shown);
    } else if (location.pathname === '/meeting') {
      await until('the recording shown', () => phase() === 'recording' && button('Остановить запись'));
      await until('the live transcript restored', () => rowCount() > 0);
      const timer = () => $('.listening-time')?.textContent ?? '';
      const first = timer();
      // The timer goes on from the core's count, not from zero.
      await until('the timer running', () => timer() !== first);
      // No notice lies over the recording's buttons while the restart notice shows.
      const control = $('.recording-control').getBoundingClientRect();
      const covers = (r) => r.left < control.right && control.left < r.right && r.top < control.bottom && control.top < r.bottom;
      const covering = $$('.toast').filter((t) => covers(t.getBoundingClientRect())).map((t) => t.textContent);
      await report(step, { ...shown, rows: rowCount(), timer: timer(), covering });
    } else if (location.pathname === '/') {
      const widget = await until('the recording in the floating button', () => /\d+:\d{2}/.test($('#new-interview')?.textContent ?? '') && $('#new-interview'));
      await report(step, { ...shown, widget: widget.textContent });
    } else {
      await until('the settings page', () => $('.settings-page'));
      await report(step, shown);
    }
    if (loads - 1 < (kCase.kills ?? 1)) return;

    // A stop under way when the page ended goes on in the core; the test reads what it stored.
    if (kCase.duringStop) return;
    step = 'saved';
    // The pill after the page ended: the same interview again.
    const pill = location.pathname !== '/meeting' ? await takePill() : shownInterview();
    button('Остановить запись').click();
    const toast = await until('the saved notice', () => $$('.toast-success').find((t) => t.textContent.includes('Запись успешно сохранена')));
    await report('saved', { notice: toast.querySelector('.toast-title')?.textContent, path: location.pathname, pill });
  } catch (error) {
    await report('failed', { step, error: String(error?.message ?? error), url: location.href, phase: phase(), toasts: toasts() });
  }
})();
