import { useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { DropdownMenu } from '../../shell/dropdown_menu';
import { Icon } from '../../shell/icons';
import { toast } from '../../state/toasts';
import {
  type ExportSection,
  type SectionRow,
  exportFileName,
  exportSections,
  kPage,
  kTextWidth,
  layoutPdf,
  markdownExport,
  plainTextExport,
} from './scorecard_text';

interface Fonts {
  regular: string;
  bold: string;
}

// TrueType bytes as the binary string the PDF writer keeps its fonts in.
function binaryString(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return out;
}

async function readFont(path: string): Promise<string> {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  return binaryString(await response.arrayBuffer());
}

// Read once per page, shared by exports started together.
let fontsRead: Promise<Fonts> | null = null;
function loadFonts(): Promise<Fonts> {
  fontsRead ??= Promise.all([readFont('/fonts/Inter-Regular.ttf'), readFont('/fonts/Inter-Bold.ttf')]).then(
    ([regular, bold]) => ({ regular, bold }),
    (error: unknown) => {
      fontsRead = null;
      throw error;
    },
  );
  return fontsRead;
}

function base64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

const kSizes = { title: 16, heading: 12, body: 10 } as const;

async function buildPdf(title: string, sections: ExportSection[]): Promise<Uint8Array> {
  const [{ jsPDF }, fonts] = await Promise.all([import('jspdf'), loadFonts()]);
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });
  doc.addFileToVFS('Inter-Regular.ttf', fonts.regular);
  doc.addFont('Inter-Regular.ttf', 'Inter', 'normal');
  doc.addFileToVFS('Inter-Bold.ttf', fonts.bold);
  doc.addFont('Inter-Bold.ttf', 'Inter', 'bold');
  doc.setFont('Inter', 'normal');
  doc.setFontSize(kSizes.body);
  const split = (text: string) => doc.splitTextToSize(text, kTextWidth) as string[];
  let page = 1;
  for (const line of layoutPdf(title, sections, split)) {
    while (page < line.page) {
      doc.addPage();
      page += 1;
    }
    doc.setFont('Inter', line.font === 'body' ? 'normal' : 'bold');
    doc.setFontSize(kSizes[line.font]);
    doc.text(line.text, kPage.margin, line.y);
  }
  return new Uint8Array(doc.output('arraybuffer'));
}

export function ScorecardExportControl(props: { title: string; sections: SectionRow[] }) {
  const t = useTranslations();
  const [exporting, setExporting] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const chevron = useRef<HTMLButtonElement>(null);

  const downloadPdf = async () => {
    setExporting(true);
    try {
      const bytes = await buildPdf(props.title, exportSections(props.sections, t));
      const path = await invoke('plugin:dialog|save', {
        defaultPath: exportFileName(props.title),
        filters: [{ name: 'PDF', extensions: ['pdf'] }],
      });
      if (!path) return;
      await invoke('plugin:fs|write_file', { path, contents: base64(bytes) });
      toast.success(t('scorecard.exportPdfSuccess'));
    } catch (error) {
      console.error('PDF export failed:', error);
      toast.error(t('scorecard.exportPdfError'));
    } finally {
      setExporting(false);
    }
  };

  const copy = async (text: string, done: string) => {
    try {
      await navigator.clipboard.writeText(text);
      toast.success(done);
    } catch (error) {
      console.error('Clipboard write failed:', error);
      toast.error(t('scorecard.exportCopyFailed'));
    }
  };
  const items = [
    {
      label: t('scorecard.exportCopyTxt'),
      onSelect: () =>
        void copy(plainTextExport(props.title, exportSections(props.sections, t)), t('scorecard.exportCopiedTxt')),
    },
    {
      label: t('scorecard.exportCopyMd'),
      onSelect: () =>
        void copy(markdownExport(props.title, exportSections(props.sections, t)), t('scorecard.exportCopiedMd')),
    },
  ];

  return (
    <div className="button-group export-control">
      <button type="button" className="btn btn-outline btn-sm" disabled={exporting} onClick={() => void downloadPdf()}>
        <Icon name="arrowDown" size={14} />
        {t('scorecard.exportDownloadPdf')}
      </button>
      <button
        ref={chevron}
        type="button"
        className="btn btn-outline btn-sm btn-chevron"
        disabled={exporting}
        aria-label={t('scorecard.exportMore')}
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        onClick={() => setMenuOpen((v) => !v)}
      >
        <Icon name="chevronDown" size={14} />
      </button>
      {menuOpen && <DropdownMenu anchor={chevron} items={items} onClose={() => setMenuOpen(false)} />}
    </div>
  );
}
