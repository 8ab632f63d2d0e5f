import { describe, expect, it } from 'vitest';
import { getDictionary, loadDictionary, locales } from '../i18n/dictionary';
import { makeTextFunction } from '../i18n/translate';
import { startRefusal } from './start_refusal';

await Promise.all(locales.map(loadDictionary));

describe('a refused start says why and what to do', () => {
  const ru = makeTextFunction(getDictionary('ru'), 'ru', '', (m) => {
    throw new Error(m);
  });
  const en = makeTextFunction(getDictionary('en'), 'en', '', (m) => {
    throw new Error(m);
  });
  it.each([
    ['runtime_unavailable', 'библиотека ONNX Runtime отсутствует или повреждена', 'Переустановите приложение'],
    ['not_ready', 'Модель распознавания речи не найдена или повреждена', 'загрузите модель'],
    ['no_device', 'Микрофон недоступен', 'выберите другой'],
    ['no_sound_server', 'Звуковая система (PulseAudio или PipeWire) не отвечает', 'Запустите звуковую систему'],
    ['already_exists', 'В этом интервью уже есть запись', 'начните новое интервью'],
    ['disk_full', 'На диске не осталось места', 'Освободите место на диске'],
    [null, 'Не удалось начать запись: Recording already in progress', 'журнале программы'],
  ])('kind %s', (kind, cause, remedy) => {
    const said = startRefusal({ text: 'Recording already in progress', kind }, ru);
    expect(said.cause).toContain(cause);
    expect(said.remedy).toContain(remedy);
    expect(said.cause).not.toContain(kind === null ? 'Подробности' : 'Recording already');
  });
  it('speaks the page language', () =>
    expect(startRefusal({ text: 'x', kind: 'disk_full' }, en)).toEqual({
      cause: 'There is no space left on the disk for the recording.',
      remedy: 'Free some disk space or choose another recordings folder in the settings.',
    }));
});
