import { describe, expect, it } from 'vitest';
import { getDictionary, loadDictionary } from '../i18n/dictionary';
import { makeTextFunction } from '../i18n/translate';
import { recoveredNoticeDescription } from './recovered_notice_description';

await Promise.all((['ru', 'en'] as const).map(loadDictionary));

const notice = (audio_seconds: number, lost_seconds?: number) => ({
  folder_path: '/videos/Tavelo/x',
  meeting_name: 'Интервью',
  audio_seconds,
  segments: 21,
  meeting_id: null,
  lost_seconds,
});

describe('recovered recording notice', () => {
  const ru = makeTextFunction(getDictionary('ru'), 'ru', 'toasts');
  const en = makeTextFunction(getDictionary('en'), 'en', 'toasts');

  it('names the seconds of audio lost, in the page language', () => {
    expect(recoveredNoticeDescription(ru, notice(126.6, 30.02))).toBe(
      'Интервью: 2.1 мин аудио и 21 фрагмент расшифровки сохранены после неожиданного закрытия приложения. Потеряно 30 с аудио',
    );
    expect(recoveredNoticeDescription(en, notice(126.6, 0.3))).toBe(
      'Интервью: 2.1 min of audio and 21 transcript segments were saved after the app closed unexpectedly. 1 s of audio was lost',
    );
  });

  it('names the interview and what waits when the disk had no room', () => {
    const waiting = { ...notice(0), waiting: 'audio' as const, save_error: 'No space left on device' };
    expect(recoveredNoticeDescription(ru, waiting)).toBe(
      'Интервью: в собеседовании 21 фрагмент расшифровки; файлы записи ждут свободного места на диске записей и будут дописаны при следующем запуске',
    );
    expect(recoveredNoticeDescription(en, waiting)).toBe(
      "Интервью: 21 transcript segments were saved to the interview; the recording's files wait for free space on the recordings disk and are finished at the next launch",
    );
  });

  it('says nothing of a loss when none was', () => {
    for (const lost of [undefined, 0]) expect(recoveredNoticeDescription(en, notice(40, lost))).not.toContain('lost');
  });
});
