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
