// The save notice's line for a number of stored segments, as a Russian reader expects it.
const kSegmentsSaved = {
  one: 'сегмент транскрипта сохранён',
  few: 'сегмента транскрипта сохранено',
  many: 'сегментов транскрипта сохранено',
};

export function segmentsSavedText(count) {
  return `${count} ${kSegmentsSaved[new Intl.PluralRules('ru').select(count)]}.`;
}
