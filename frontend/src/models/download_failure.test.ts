import { describe, expect, it } from 'vitest';
import { getDictionary, loadDictionary, locales } from '../i18n/dictionary';
import { makeTextFunction } from '../i18n/translate';
import { downloadFailureReason } from './download_failure';

await Promise.all(locales.map(loadDictionary));

describe('download failure reasons', () => {
  const ru = makeTextFunction(getDictionary('ru'), 'ru', '', (m) => {
    throw new Error(m);
  });
  it.each([
    [{ kind: 'not_configured', error: 'x' }, 'Загрузка моделей не настроена'],
    [{ kind: 'http_status', status: 404, error: 'x' }, 'Сервер моделей ответил ошибкой HTTP 404'],
    [{ kind: 'no_connection', error: 'x' }, 'Нет соединения с сервером моделей'],
    [{ kind: 'interrupted', error: 'x' }, 'Загрузка прервалась: сервер перестал отвечать'],
    [{ kind: 'disk_full', error: 'x' }, 'Недостаточно места на диске'],
    [{ kind: 'invalid_file', error: 'x' }, 'Сервер прислал не файл модели'],
    [{ kind: 'other', error: 'the core says why' }, 'the core says why'],
    [{ error: 'an older core' }, 'an older core'],
  ])('%j', (failure, text) => {
    expect(downloadFailureReason(failure, ru)).toBe(text);
  });
});
