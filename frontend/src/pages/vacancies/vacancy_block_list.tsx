import type { VacancyBlockRow } from '../../bridge/commands';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { Switch } from '../settings/settings_layout';
import '../../styles/settings.css';
import { groupBlocks } from './vacancy_view';

function BlockRow(props: {
  block: VacancyBlockRow;
  onToggle: (block: VacancyBlockRow, enabled: boolean) => void;
  onRemove: (block: VacancyBlockRow) => void;
}) {
  const t = useTranslations();
  const { block } = props;
  return (
    <li className="vacancy-block" data-block-id={block.id}>
      <span className="vacancy-block-text">
        <span className="vacancy-block-name">{block.name}</span>
        <span className="vacancy-block-prompt">{block.prompt}</span>
      </span>
      <Switch checked={block.enabled} label={block.name} onChange={(enabled) => props.onToggle(block, enabled)} />
      {!block.is_default && (
        <button
          type="button"
          className="btn btn-ghost btn-icon-sm destructive-hover"
          aria-label={`${t('scorecardBlocks.remove')}: ${block.name}`}
          onClick={() => props.onRemove(block)}
        >
          <Icon name="trash" size={14} />
        </button>
      )}
    </li>
  );
}

// A vacancy's blocks: default ones, then the user's own, each with its switch; only the user's own can be removed.
export function VacancyBlockList(props: {
  blocks: VacancyBlockRow[];
  onToggle: (block: VacancyBlockRow, enabled: boolean) => void;
  onRemove: (block: VacancyBlockRow) => void;
}) {
  const t = useTranslations('scorecardBlocks');
  if (props.blocks.length === 0) return <p className="vacancy-muted">{t('noBlocks')}</p>;
  const { defaults, custom } = groupBlocks(props.blocks);
  const group = (title: string, blocks: VacancyBlockRow[]) =>
    blocks.length > 0 && (
      <div className="vacancy-block-group">
        <h3 className="vacancy-group-heading">{title}</h3>
        <ul className="vacancy-block-list">
          {blocks.map((b) => (
            <BlockRow key={b.id} block={b} onToggle={props.onToggle} onRemove={props.onRemove} />
          ))}
        </ul>
      </div>
    );
  return (
    <div className="vacancy-blocks">
      {group(t('defaultBlocks'), defaults)}
      {group(t('customBlocks'), custom)}
    </div>
  );
}
