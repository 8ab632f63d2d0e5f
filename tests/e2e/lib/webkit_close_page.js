// Evaluated by the desktop window after every page load (test hooks on) for webkit_close.test.mjs: makes an
// interview, starts a recording into it as the meeting page does (its id kept for the save and passed to
// the start), waits until a segment is transcribed, then closes the window through its own close path when
// the ending asks to; the ending that keeps recording answers "keep recording" once the question is shown
// and says whether the recording still runs. Reports each step through write_frontend_log as
// "close-road <step> <json>".
(async () => {
  const kEnding = __ENDING__;
  const kHeardLimitMs = 240_000;
  const kQuestionLimitMs = 60_000;
  const post = (cmd, args = {}) => window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({ cmd, args }));
  const call = async (cmd, args) => {
    const reply = await post(cmd, args);
    return typeof reply === 'string' ? JSON.parse(reply) : reply;
  };
  const report = (step, data = {}) =>
    post('write_frontend_log', { level: 'info', message: `close-road ${step} ${JSON.stringify(data)}` });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // The first-run card would change the transcription set-up: mark it done and start again.
  if (localStorage.getItem('tavelo_onboarding_completed') !== 'true') {
    localStorage.setItem('tavelo_onboarding_completed', 'true');
    location.reload();
    return;
  }
  if (sessionStorage.getItem('close-road')) return;
  sessionStorage.setItem('close-road', 'on');
  try {
    await call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny', apiKey: null });
    const id = await call('api_create_interview', { title: 'Closed mid-recording' });
    sessionStorage.setItem('tavelo_recording_meeting_id', id);
    await call('start_recording_with_devices_and_meeting', {
      micDeviceName: 'VirtualMic (input)',
      systemDeviceName: 'Speakers (output)',
      meetingName: 'Closed mid-recording',
      meetingId: id,
    });
    await report('recording', { id });
    for (const end = Date.now() + kHeardLimitMs; ; await sleep(200)) {
      const history = await call('get_transcript_history');
      if (history.length > 0) break;
      if (Date.now() > end) throw new Error('nothing was transcribed');
    }
    await report('heard', { id });
    if (kEnding.close) await call('__test_close_window');
    if (kEnding.keepRecording) {
      // The window asks once the close reaches it; until then there is no question to answer.
      const end = Date.now() + kQuestionLimitMs;
      while (!(await call('__test_answer_close_question', { stop: false }))) {
        if (Date.now() > end) throw new Error('the close question was never shown');
        await sleep(200);
      }
      await report('kept', { recording: await call('is_recording') });
    }
  } catch (error) {
    await report('failed', { error: String(error) });
  }
})();
