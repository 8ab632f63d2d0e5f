// Evaluated by the desktop window once its page has loaded (test hooks on) for recording_memory.mjs: the
// rounds a recruiter makes, through the page's own buttons: on the home page a new interview, a recording
// until the live transcript shows a segment, Stop, the save and the scorecard, back home; then it stays
// idle for the settle time and reports "rounds idle <n> <json>" so the runner reads the memory, and goes
// on. The runner speaks while "rounds recording <n>" is the latest report.
(async () => {
  const kRounds = __ROUNDS__;
  const kSettleMs = __SETTLE_MS__;
  // The runner reads the memory within this time after the idle report, before the next round starts.
  const kReadMs = 2000;
  const kHeardLimitMs = 240_000;

  const report = reportAs('rounds');
  // What the page holds that a person cannot see any more.
  const counts = () => ({ elements: document.getElementsByTagName('*').length, toasts: $$('.toast').length });

  if (localStorage.getItem('tavelo_onboarding_completed') !== 'true') {
    localStorage.setItem('tavelo_onboarding_completed', 'true');
    location.reload();
    return;
  }
  if (sessionStorage.getItem('rounds')) return report('failed', { error: 'the page was loaded again' });
  sessionStorage.setItem('rounds', 'on');
  let round = 0;
  try {
    await call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny', apiKey: null });
    await until('the home page', () => $('.home-page') && $('#new-interview'));
    await sleep(kSettleMs);
    await report('idle 0', counts());
    await sleep(kReadMs);
    for (round = 1; round <= kRounds; round++) {
      (await until('the new-interview button', () => $('.home-page') && $('#new-interview'))).click();
      await until('the unstarted meeting page', () => phase() === 'unstarted');
      $('.recording-control button').click();
      await until('the recording phase', () => phase() === 'recording' && button('Остановить запись'));
      await report(`recording ${round}`);
      await until('a segment in the live transcript', () => $$('.transcript-panel .segment-row').length > 0, kHeardLimitMs);
      await report(`heard ${round}`);
      button('Остановить запись').click();
      await until('the saved notice', () => $$('.toast-success').some((t) => t.textContent.includes('Запись успешно сохранена')));
      await until('the scorecard', () => $$('.scorecard-section[data-status="completed"]').length === 5 && !$('.scorecard-progress'));
      $('.nav-button[data-route="/"]').click();
      await until('the home page', () => $('.home-page') && $('#new-interview'));
      await sleep(kSettleMs);
      await report(`idle ${round}`, counts());
      await sleep(kReadMs);
    }
    await report('done');
  } catch (error) {
    await report('failed', { round, error: String(error?.message ?? error), url: location.href, phase: phase() });
  }
})();
