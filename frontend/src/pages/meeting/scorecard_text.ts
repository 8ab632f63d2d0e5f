// Scorecard texts as the page shows and exports them: block names, the Markdown-free text, the copies,
// the PDF's file name and its line placement.
import type { ScorecardRow, SectionRow } from '../../bridge/commands';
import type { MessageKey } from '../../i18n/message_keys';

export type { ScorecardRow, SectionRow };

export interface Selection {
  candidateId: string | null;
  vacancyId: string | null;
}

// A section has a card while it is written or done, or failed with text kept; hidden blocks have none.
export function isListed(s: SectionRow, visible: Set<string> | null): boolean {
  const shown =
    s.status === 'completed' ||
    s.status === 'generating' ||
    s.status === 'pending' ||
    (s.status === 'failed' && Boolean(s.content));
  return shown && (!visible || visible.has(s.scorecard_block_id));
}

// The context the scorecard was written for differs from the page's selection; an empty vacancy is none.
export function contextChanged(scorecard: ScorecardRow, selection: Selection): boolean {
  const vacancy = (v: string | null | undefined) => v || null;
  return (
    (scorecard.candidate_id_at_generation ?? null) !== selection.candidateId ||
    vacancy(scorecard.vacancy_id) !== vacancy(selection.vacancyId)
  );
}

const kDefaultBlockPrefix = 'sblk-default-';

export const isCustomBlock = (blockId: string) => !blockId.startsWith(kDefaultBlockPrefix);

const kBlockNameKeys: Record<string, MessageKey> = {
  Experience: 'scorecard.blockNames.experience',
  'Key Points': 'scorecard.blockNames.keyPoints',
  Concerns: 'scorecard.blockNames.concerns',
  Facts: 'scorecard.blockNames.facts',
  Skills: 'scorecard.blockNames.skills',
};

// The seeded blocks are stored under English names and shown in the interface language.
export function blockDisplayName(stored: string | null | undefined, t: (key: MessageKey) => string): string {
  const name = stored ?? '';
  const key = kBlockNameKeys[name];
  return key ? t(key) : name;
}

export function stripMarkdown(content: string): string {
  return content
    .replace(/^#{1,6}\s+/gm, '')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/\*(.+?)\*/g, '$1')
    .replace(/`([^`]+)`/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/^[-*+]\s+/gm, '- ')
    .trim();
}

export function isExportable(s: SectionRow): boolean {
  return Boolean(s.content) && (s.status === 'completed' || s.is_edited);
}

export interface ExportSection {
  name: string;
  content: string;
}

export function exportSections(sections: SectionRow[], t: (key: MessageKey) => string): ExportSection[] {
  return sections
    .filter(isExportable)
    .map((s) => ({ name: blockDisplayName(s.block_name, t), content: s.content ?? '' }));
}

export function plainTextExport(title: string, sections: ExportSection[]): string {
  const head = `${title}\n${'='.repeat(title.length)}\n\n`;
  return (
    head + sections.map((s) => `${s.name}\n${'-'.repeat(s.name.length)}\n${stripMarkdown(s.content)}`).join('\n\n')
  );
}

export function markdownExport(title: string, sections: ExportSection[]): string {
  return `# ${title}\n\n` + sections.map((s) => `## ${s.name}\n\n${s.content.trim()}`).join('\n\n');
}

export function exportFileName(title: string): string {
  const slug = title
    .toLowerCase()
    .replace(/[\\/:*?"<>|]/g, '')
    .replace(/\s+/g, '-')
    .replace(/-+/g, '-');
  return `scorecard-${slug || 'export'}.pdf`;
}

// A4 in millimetres.
export const kPage = { width: 210, height: 297, margin: 15 } as const;
export const kTextWidth = kPage.width - 2 * kPage.margin;

export interface PdfLine {
  page: number;
  y: number;
  text: string;
  font: 'title' | 'heading' | 'body';
}

// Where every line goes. `split` wraps a section's plain text into lines of at most the text width at the
// body font; lines are never re-wrapped after a page break.
export function layoutPdf(title: string, sections: ExportSection[], split: (text: string) => string[]): PdfLine[] {
  const lines: PdfLine[] = [];
  let page = 1;
  let y = kPage.margin;
  lines.push({ page, y, text: title, font: 'title' });
  y += 10;
  for (const section of sections) {
    if (y > kPage.height - 2 * kPage.margin) {
      page += 1;
      y = kPage.margin;
    }
    lines.push({ page, y, text: section.name, font: 'heading' });
    y += 6;
    for (const text of split(stripMarkdown(section.content))) {
      if (y > kPage.height - kPage.margin) {
        page += 1;
        y = kPage.margin;
      }
      lines.push({ page, y, text, font: 'body' });
      y += 5;
    }
    y += 4;
  }
  return lines;
}
