// Put in front of each script the desktop window evaluates for a test (windowPageScript in
// webkit_window.mjs), in one block with it: the calls into the core and the waits those scripts share.
// `reportAs(prefix)` gives a script its `report(step, data)`, a line "<prefix> <step> <json>" through
// write_frontend_log.
// Guards against a step that never comes; not speed checks.
const kStepLimitMs = 120_000;
const post = (cmd, args = {}) => window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({ cmd, args }));
const call = async (cmd, args) => {
  const reply = await post(cmd, args);
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
};
const reportAs = (prefix) => (step, data = {}) => post('write_frontend_log', { level: 'info', message: `${prefix} ${step} ${JSON.stringify(data)}` });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const until = async (what, check, limitMs = kStepLimitMs) => {
  for (const end = Date.now() + limitMs; Date.now() < end; await sleep(100)) {
    const value = check();
    if (value) return value;
  }
  throw new Error(`never came: ${what}`);
};
const phase = () => $('.recording-control')?.getAttribute('data-phase') ?? null;
const button = (label) => $$('button').find((b) => b.getAttribute('aria-label') === label || b.textContent.trim() === label);
// Records every state the meeting page shows from now on, one JSON text per change, in window.__states:
// where the page is, its meeting and phase, the interview it names, and the states no recorded interview
// may show (not started, a start button, no scorecard). The observer lives as long as the document.
const watchMeetingStates = () => {
  const text = (selector) => $(selector)?.textContent ?? null;
  const snapshot = () => {
    if (!$('.meeting-page')) return { where: location.pathname };
    if ($('.meeting-content > .spinner.large')) return { where: 'meeting', loading: true };
    return {
      where: 'meeting',
      id: new URLSearchParams(location.search).get('id'),
      phase: $('.meeting-content')?.dataset.phase,
      title: $('.title-field')?.value,
      candidate: text('[data-testid="candidate-card"] .link-card-name'),
      vacancy: text('[data-testid="vacancy-card"] .link-card-name'),
      date: text('.event-date-badge'),
      notStarted: Boolean($('.not-started')),
      startButton: $$('.recording-control button').some((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === 'Начать запись'),
      noScorecard: Boolean($('.scorecard-empty:not([data-testid])')),
      noSpeech: Boolean($('[data-testid="no-speech"]')),
      sections: $$('.scorecard-section[data-status="completed"]').length,
      cards: $$('.scorecard-section').length,
      progress: text('.scorecard-progress'),
      recreating: Boolean($('.scorecard-running')),
    };
  };
  const states = (window.__states = []);
  const look = () => {
    const now = JSON.stringify(snapshot());
    if (now !== states.at(-1)) states.push(now);
  };
  look();
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
};
