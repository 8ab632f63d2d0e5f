import { describe, expect, it } from 'vitest';
import { getDictionary, loadDictionary, locales, type Locale } from './dictionary';
import { leafPaths, makeTextFunction, type MessageValues } from './translate';

await Promise.all(locales.map(loadDictionary));

const kCounts = [0, 1, 2, 5, 11, 21, 22, 25, 101, 111];
// The form each count takes, written out by hand: Russian one (1, 21, 101), few (2, 22) or many (the rest,
// 11 and 111 among them); English one (1) or other.
const kForms: Record<Locale, number[]> = {
  ru: [2, 0, 1, 2, 2, 0, 1, 2, 0, 2],
  en: [1, 0, 1, 1, 1, 1, 1, 1, 1, 1],
};

// Every text with a count: the values it keeps, the values that take the count, and what it reads as, with
// `#` for the count and `[one|few|many]` (Russian) or `[one|other]` (English) for the words that follow it.
const kCountedTexts: Array<[Locale, string, MessageValues, string[], string]> = [
  ['ru', 'home.matchCount', {}, ['count'], 'Совпадений: #'],
  ['en', 'home.matchCount', {}, ['count'], 'Matches: #'],
  // A unit's short form reads the same after every count.
  [
    'ru',
    'meeting.laneGap',
    { since: '00:40', until: '01:02' },
    ['seconds'],
    'нет звука с 00:40 по 01:02 записи (#\u00a0с).',
  ],
  [
    'en',
    'meeting.laneGap',
    { since: '00:40', until: '01:02' },
    ['seconds'],
    'no sound from 00:40 to 01:02 of the recording (#\u00a0s).',
  ],
  ['ru', 'meeting.participantsCount', {}, ['count'], '# [участник|участника|участников]'],
  ['en', 'meeting.participantsCount', {}, ['count'], '# [participant|participants]'],
  ['ru', 'calendar.participantsCount', {}, ['count'], '# [участник|участника|участников]'],
  ['en', 'calendar.participantsCount', {}, ['count'], '# [participant|participants]'],
  [
    'ru',
    'recording.transcriptSegmentsSaved',
    {},
    ['count'],
    '# [сегмент транскрипта сохранён|сегмента транскрипта сохранено|сегментов транскрипта сохранено].',
  ],
  ['en', 'recording.transcriptSegmentsSaved', {}, ['count'], '# [transcript segment|transcript segments] saved.'],
  [
    'ru',
    'processing.chunksCompleted',
    { completed: 1 },
    ['total'],
    '1 из # [фрагмента|фрагментов|фрагментов] обработано',
  ],
  ['en', 'processing.chunksCompleted', { completed: 1 }, ['total'], '1 of # [chunk|chunks] completed'],
  ['ru', 'processing.recentChunks', { shown: 1 }, ['total'], 'Последние фрагменты (1 из #)'],
  ['en', 'processing.recentChunks', { shown: 1 }, ['total'], 'Recent Chunks (1 of #)'],
  [
    'ru',
    'toasts.recordingRecoveredDescription',
    { name: 'Запись' },
    ['minutes', 'segments'],
    'Запись: # мин аудио и # [фрагмент|фрагмента|фрагментов] расшифровки сохранены после неожиданного закрытия приложения',
  ],
  [
    'en',
    'toasts.recordingRecoveredDescription',
    { name: 'Call' },
    ['minutes', 'segments'],
    'Call: # min of audio and # [transcript segment|transcript segments] were saved after the app closed unexpectedly',
  ],
  [
    'ru',
    'toasts.recordingRecoveredDescriptionSeconds',
    { name: 'Запись' },
    ['seconds', 'segments'],
    'Запись: # с аудио и # [фрагмент|фрагмента|фрагментов] расшифровки сохранены после неожиданного закрытия приложения',
  ],
  [
    'en',
    'toasts.recordingRecoveredDescriptionSeconds',
    { name: 'Call' },
    ['seconds', 'segments'],
    'Call: # s of audio and # [transcript segment|transcript segments] were saved after the app closed unexpectedly',
  ],
  ['ru', 'toasts.recordingRecoveredLost', {}, ['seconds'], 'Потеряно # с аудио'],
  ['en', 'toasts.recordingRecoveredLost', {}, ['seconds'], '# s of audio [was|were] lost'],
  [
    'ru',
    'toasts.recordingWaitsForSpace',
    { name: 'Запись' },
    ['segments'],
    'Запись: в собеседовании # [фрагмент|фрагмента|фрагментов] расшифровки; файлы записи ждут свободного места на диске записей и будут дописаны при следующем запуске',
  ],
  [
    'en',
    'toasts.recordingWaitsForSpace',
    { name: 'Call' },
    ['segments'],
    "Call: # [transcript segment was|transcript segments were] saved to the interview; the recording's files wait for free space on the recordings disk and are finished at the next launch",
  ],
  ['ru', 'time.minutes', {}, ['count'], '# мин'],
  ['en', 'time.minutes', {}, ['count'], '# min'],
  ['ru', 'time.hours', {}, ['count'], '# ч'],
  ['en', 'time.hours', {}, ['count'], '# h'],
  ['ru', 'time.seconds', {}, ['count'], '# сек'],
  ['en', 'time.seconds', {}, ['count'], '# sec'],
  ['ru', 'models.modelsAvailable', { downloaded: 1 }, ['total'], '1 из # [модели|моделей|моделей] доступно'],
  ['en', 'models.modelsAvailable', { downloaded: 1 }, ['total'], '1 of # [model|models] available'],
  ['ru', 'ai.thoughtForSeconds', {}, ['duration'], 'Думал # [секунду|секунды|секунд]'],
  ['en', 'ai.thoughtForSeconds', {}, ['duration'], 'Thought for # [second|seconds]'],
  ['ru', 'meetingReminder.startingIn', {}, ['minutes'], 'Начинается через # мин'],
  ['en', 'meetingReminder.startingIn', {}, ['minutes'], 'Starting in # min'],
  ['ru', 'scorecard.sectionCount', {}, ['count'], '# [критерий оценки|критерия оценки|критериев оценки]'],
  ['en', 'scorecard.sectionCount', {}, ['count'], '# [evaluation criterion|evaluation criteria]'],
  ['ru', 'scorecard.blockCompleted', { completed: 1 }, ['total'], 'Оценено 1 из # [критерия|критериев|критериев]'],
  ['en', 'scorecard.blockCompleted', { completed: 1 }, ['total'], 'Evaluated 1 of # [criterion|criteria]'],
  ['ru', 'blockLibrary.blockCount', {}, ['count'], '# [блок|блока|блоков]'],
  ['en', 'blockLibrary.blockCount', {}, ['count'], '# [block|blocks]'],
];

// Placeholders that hold a count of something.
const kCountNames = new Set(['count', 'total', 'minutes', 'seconds', 'segments', 'duration']);

describe('counted texts', () => {
  it.each(kCountedTexts)('%s %s', (locale, key, fixed, counted, reads) => {
    const t = makeTextFunction(getDictionary(locale), locale, '', (m) => {
      throw new Error(m);
    });
    const got = kCounts.map((n) => t(key, { ...fixed, ...Object.fromEntries(counted.map((name) => [name, n])) }));
    const expected = kCounts.map((n, i) =>
      reads
        .replace(/\[([^\]]*)\]/g, (_, forms: string) => forms.split('|')[kForms[locale][i]])
        .replace(/#/g, String(n)),
    );
    expect(got).toEqual(expected);
  });

  it('names every text with a count, in both languages', () => {
    const tree = getDictionary('ru');
    const text = (path: string) => path.split('.').reduce<unknown>((node, part) => (node as never)[part], tree);
    const withCounts = leafPaths(tree).filter((path) => {
      const leaf = text(path);
      return typeof leaf === 'string' && [...leaf.matchAll(/\{\s*(\w+)\s*[,}]/g)].some((m) => kCountNames.has(m[1]));
    });
    for (const locale of locales)
      expect(
        kCountedTexts
          .filter(([l]) => l === locale)
          .map(([, key]) => key)
          .sort(),
      ).toEqual(withCounts.sort());
  });
});
