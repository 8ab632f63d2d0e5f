// Evaluated by the desktop window after every page load (test hooks on): walks one interview from the home
// page to its scorecard as a user would, clicking the page's own buttons, and reports each step through
// write_frontend_log as "road <step> <json>" for webkit_road.test.mjs, which speaks into the microphone once
// "recording" is reported. A step that does not come about reports "road failed <json>".
(async () => {
  const kWord = __HEARD_WORD__;
  const kHeardLimitMs = 240_000;

  const report = reportAs('road');
  const textOf = (selector) => $(selector)?.textContent ?? '';
  let step = 'start';
  const meetingIdInAddress = () => new URLSearchParams(location.search).get('id');

  // The first-run card would switch the empty profile to a Parakeet model: mark it done and start again.
  if (localStorage.getItem('tavelo_onboarding_completed') !== 'true') {
    localStorage.setItem('tavelo_onboarding_completed', 'true');
    location.reload();
    return;
  }
  if (sessionStorage.getItem('road')) return report('failed', { step: 'reload', error: 'the page was loaded again mid-road' });
  sessionStorage.setItem('road', 'on');

  try {
    step = 'home';
    await call('api_save_transcript_config', { provider: 'localWhisper', model: 'tiny', apiKey: null });
    const widget = await until('the new-interview button', () => $('.home-page') && $('#new-interview'));
    await report('home', {
      title: textOf('.page-title'),
      widget: widget.textContent,
      transcription: await call('api_get_transcript_config'),
    });

    step = 'created';
    widget.click();
    await until('the unstarted meeting page', () => meetingIdInAddress() && phase() === 'unstarted' && $('.not-started'));
    const id = meetingIdInAddress();
    await until('the title field filled', () => $('.title-field')?.value);
    await report('created', {
      id,
      path: location.pathname,
      title: $('.title-field').value,
      notStarted: textOf('.not-started'),
      start: textOf('.recording-control button'),
      stored: await call('api_get_meeting', { meetingId: id }),
    });

    step = 'recording';
    $('.recording-control button').click();
    await until('the recording phase', () => phase() === 'recording' && button('Остановить запись'));
    await report('recording', { id, state: await call('get_recording_state'), stop: button('Остановить запись').getAttribute('aria-label') });

    step = 'heard';
    const heard = await until('the spoken word in the live transcript', () => $$('.transcript-panel .segment-row').find((r) => r.textContent.includes(kWord)), kHeardLimitMs);
    await report('heard', { row: heard.querySelector('.segment-text')?.textContent });

    step = 'saved';
    // Every state from the stop to the scorecard's outcome.
    watchMeetingStates();
    button('Остановить запись').click();
    const toast = await until('the saved notice', () => $$('.toast-success').find((t) => t.textContent.includes('Запись успешно сохранена')));
    const notice = { title: toast.querySelector('.toast-title')?.textContent, description: toast.querySelector('.toast-description')?.textContent };
    await until('the recording control gone', () => !$('.recording-control'));
    const stored = await call('api_get_meeting', { meetingId: id });
    await until('every stored segment in the panel', () => $$('.transcript-panel .segment-row').length === stored.transcripts.length);
    await report('saved', {
      id: meetingIdInAddress(),
      notice,
      rows: $$('.transcript-panel .segment-row').map((r) => r.querySelector('.segment-text')?.textContent),
      title: $('.title-field').value,
      state: await call('get_recording_state'),
      stored: { title: stored.title, transcripts: stored.transcripts.map((t) => ({ text: t.text, audio_start_time: t.audio_start_time })) },
      folder: (await call('api_get_meetings')).find((m) => m.id === id)?.folder_path ?? null,
    });

    step = 'scorecard';
    await until('five evaluated sections', () => $$('.scorecard-section[data-status="completed"]').length === 5 && !$('.scorecard-progress'));
    const scorecard = await call('get_scorecard', { meetingId: id });
    const sections = await call('get_scorecard_sections', { scorecardId: scorecard.id });
    await report('scorecard', {
      heading: textOf('#scorecard-title'),
      shown: $$('.scorecard-section').map((s) => ({ name: s.getAttribute('aria-label'), strong: s.querySelector('.section-body strong')?.textContent ?? '' })),
      failure: textOf('.scorecard-failure'),
      stored: { status: scorecard.status, sections: sections.map((s) => ({ name: s.block_name, status: s.status, content: s.content })) },
      states: window.__states.map((t) => JSON.parse(t)),
    });

    // A second interview recorded for seven seconds of the core's clock with nobody speaking.
    step = 'silent';
    $('.nav-button[data-route="/"]').click();
    (await until('the new-interview button', () => $('.home-page') && /Новое собеседование/.test(textOf('#new-interview')) && $('#new-interview'))).click();
    await until('the second unstarted interview', () => meetingIdInAddress() && meetingIdInAddress() !== id && phase() === 'unstarted');
    const silentId = meetingIdInAddress();
    $('.recording-control button').click();
    await until('the silent recording', () => phase() === 'recording' && button('Остановить запись'));
    for (let s = await call('get_recording_state'); !(s.recording_duration >= 7); s = await call('get_recording_state')) await sleep(200);
    watchMeetingStates();
    button('Остановить запись').click();
    await until('the finished recording without speech', () => $('[data-testid="no-speech"]') && $$('.toast-success').length);
    await report('silent', {
      id: silentId,
      shown: textOf('[data-testid="no-speech"]'),
      control: Boolean($('.recording-control')),
      states: window.__states.map((t) => JSON.parse(t)),
      folder: (await call('api_get_meetings')).find((m) => m.id === silentId)?.folder_path ?? null,
    });

    // Back on the scored interview for the idle figure.
    $(`.nav-button[data-route="/"]`).click();
    (await until('the scored interview in the list', () => $(`.interview-entry[data-meeting-id="${id}"]`))).click();
    await until('its five sections', () => $$('.scorecard-section[data-status="completed"]').length === 5);
    await report('done');
  } catch (error) {
    await report('failed', { step, error: String(error?.message ?? error), url: location.href, phase: phase(), toasts: $$('.toast').map((t) => t.textContent) });
  }
})();
