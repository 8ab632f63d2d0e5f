import { describe, expect, it } from 'vitest';
import type { Invoke } from '../bridge/commands';
import { getDictionary, loadDictionary } from '../i18n/dictionary';
import { makeTextFunction } from '../i18n/translate';
import type { ToastOptions } from '../state/toasts';
import { ViewRestartMark } from './view_restart';
import { toastViewRestarted } from './view_restarted_toast';

await loadDictionary('ru');
const t = makeTextFunction(getDictionary('ru'), 'ru', '', (m) => {
  throw new Error(m);
});

describe('a page loaded again after its process ended', () => {
  it('is said once, in a toast or in the strip until dismissed', () => {
    const toasted = new ViewRestartMark({ __taveloViewRestarted: true });
    expect([toasted.current(), toasted.take('told'), toasted.take('strip'), toasted.current()]).toEqual([
      'pending',
      true,
      false,
      'told',
    ]);
    const inStrip = new ViewRestartMark({ __taveloViewRestarted: true });
    expect([inStrip.take('strip'), inStrip.take('told'), inStrip.current()]).toEqual([true, false, 'strip']);
    inStrip.dismiss();
    expect(inStrip.current()).toBe('told');
    const loaded = new ViewRestartMark({});
    expect([loaded.take('told'), loaded.current()]).toEqual([false, 'none']);
  });

  it.each([
    ['a recording runs', async () => ({ is_recording: true }), true],
    ['nothing records', async () => ({ is_recording: false }), false],
    ['the core does not answer', () => Promise.reject(new Error('gone')), false],
  ])('says the recording went on only while one runs: %s', async (_, answer, goesOn) => {
    const shown: [string, ToastOptions][] = [];
    await toastViewRestarted(answer as unknown as Invoke, t, (title, options) => shown.push([title, options]));
    expect(shown.map(([title]) => title)).toEqual(['Окно приложения перезапущено']);
    const description = shown[0][1].description ?? '';
    expect(description.startsWith('Страница неожиданно завершилась и загружена заново.')).toBe(true);
    expect(description.includes('Идущая запись и её расшифровка не прерывались.')).toBe(goesOn);
  });
});
