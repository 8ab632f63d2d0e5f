import { useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { DropdownMenu, type MenuItem } from '../../shell/dropdown_menu';
import { Icon, type IconName } from '../../shell/icons';
import { toast } from '../../state/toasts';
import { Field, FormDialog } from './form_dialog';

export interface Pick {
  id: string;
  name: string;
}

interface NamedRow {
  id: string;
  name: string;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// One link of the interview: the chosen name with a remove button, or a menu to choose or create one.
function LinkCard(props: {
  icon: IconName;
  label: string;
  addLabel: string;
  removeLabel: string;
  emptyLabel: string;
  fetchFailed: string;
  selected: Pick | null;
  load: () => Promise<NamedRow[]>;
  onChoose: (pick: Pick) => void;
  onRemove: () => void;
  onCreate: () => void;
  testId: string;
}) {
  const t = useTranslations();
  const button = useRef<HTMLButtonElement>(null);
  const [rows, setRows] = useState<NamedRow[] | null>(null);

  const open = async () => {
    try {
      setRows(await props.load());
    } catch (error) {
      toast.error(props.fetchFailed, { description: errorText(error) });
    }
  };
  const items: MenuItem[] = [
    { label: t('interview.createNew'), onSelect: props.onCreate },
    ...(rows && rows.length > 0
      ? rows.map((row, i) => ({ label: row.name, separatorBefore: i === 0, onSelect: () => props.onChoose(row) }))
      : [{ label: props.emptyLabel, disabled: true, separatorBefore: true, onSelect: () => {} }]),
  ];

  return (
    <div className="link-card" data-testid={props.testId}>
      <Icon name={props.icon} size={16} />
      <span className="link-card-label">{props.label}</span>
      {props.selected ? (
        <>
          <span className="link-card-name" title={props.selected.name}>
            {props.selected.name}
          </span>
          <button
            type="button"
            className="btn btn-ghost btn-icon-sm"
            aria-label={props.removeLabel}
            onClick={props.onRemove}
          >
            <Icon name="cross" size={12} />
          </button>
        </>
      ) : (
        <button
          ref={button}
          type="button"
          className="btn btn-outline btn-sm"
          aria-haspopup="menu"
          aria-expanded={rows !== null}
          onClick={() => (rows ? setRows(null) : void open())}
        >
          {props.addLabel}
        </button>
      )}
      {rows && <DropdownMenu anchor={button} items={items} onClose={() => setRows(null)} />}
    </div>
  );
}

export function CandidateCard(props: { selected: Pick | null; onChange: (pick: Pick | null) => void }) {
  const t = useTranslations();
  const [creating, setCreating] = useState(false);
  return (
    <>
      <LinkCard
        testId="candidate-card"
        icon="person"
        label={t('interview.candidateLabel')}
        addLabel={t('interview.addCandidate')}
        removeLabel={t('interview.unlinkCandidate')}
        emptyLabel={t('candidates.empty')}
        fetchFailed={t('candidates.errors.fetchFailed')}
        selected={props.selected}
        load={() => invoke('get_candidates')}
        onChoose={props.onChange}
        onRemove={() => props.onChange(null)}
        onCreate={() => setCreating(true)}
      />
      {creating && (
        <NewCandidateDialog
          onClose={() => setCreating(false)}
          onCreated={(pick) => {
            setCreating(false);
            props.onChange(pick);
          }}
        />
      )}
    </>
  );
}

export function NewCandidateDialog(props: { onClose: () => void; onCreated: (pick: Pick) => void }) {
  const t = useTranslations();
  const [name, setName] = useState('');
  const [cvText, setCvText] = useState('');
  const [nameMissing, setNameMissing] = useState(false);
  const [busy, setBusy] = useState(false);
  const create = async () => {
    if (!name) return setNameMissing(true);
    setBusy(true);
    try {
      const id = await invoke('create_candidate', { name, cvText });
      toast.success(t('candidates.createSuccess'));
      props.onCreated({ id, name });
    } catch (error) {
      toast.error(t('candidates.errors.createFailed'), { description: errorText(error) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <FormDialog
      title={t('candidates.createNew')}
      onClose={props.onClose}
      onSubmit={() => void create()}
      footer={
        <>
          <button type="button" className="btn btn-outline" onClick={props.onClose}>
            {t('candidates.cancel')}
          </button>
          <button type="submit" className="btn btn-primary" disabled={busy}>
            {t('candidates.create')}
          </button>
        </>
      }
    >
      <Field label={t('candidates.name')} error={nameMissing ? t('candidates.nameRequired') : null}>
        {(id, describedBy) => (
          <input
            id={id}
            className="input"
            autoFocus
            value={name}
            placeholder={t('candidates.namePlaceholder')}
            aria-describedby={describedBy}
            aria-invalid={nameMissing}
            onChange={(e) => {
              setName(e.target.value);
              setNameMissing(false);
            }}
          />
        )}
      </Field>
      <Field label={t('candidates.cvText')}>
        {(id) => (
          <textarea
            id={id}
            className="input"
            rows={4}
            value={cvText}
            placeholder={t('candidates.cvTextPlaceholder')}
            onChange={(e) => setCvText(e.target.value)}
          />
        )}
      </Field>
    </FormDialog>
  );
}

export function VacancyCard(props: { selected: Pick | null; onChoose: (pick: Pick) => void; onRemove: () => void }) {
  const t = useTranslations();
  const [creating, setCreating] = useState(false);
  return (
    <>
      <LinkCard
        testId="vacancy-card"
        icon="briefcase"
        label={t('interview.vacancyLabel')}
        addLabel={t('interview.addVacancy')}
        removeLabel={t('interview.unlinkVacancy')}
        emptyLabel={t('vacancies.noVacancies')}
        fetchFailed={t('vacancies.errors.fetchFailed')}
        selected={props.selected}
        load={() => invoke('get_vacancies')}
        onChoose={props.onChoose}
        onRemove={props.onRemove}
        onCreate={() => setCreating(true)}
      />
      {creating && (
        <NewVacancyDialog
          onClose={() => setCreating(false)}
          onCreated={(pick) => {
            setCreating(false);
            props.onChoose(pick);
          }}
        />
      )}
    </>
  );
}

export function NewVacancyDialog(props: { onClose: () => void; onCreated: (pick: Pick) => void }) {
  const t = useTranslations();
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [nameError, setNameError] = useState<string | null>(null);
  const [descriptionMissing, setDescriptionMissing] = useState(false);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    const noName = !name;
    setNameError(noName ? t('vacancies.errors.nameRequired') : null);
    setDescriptionMissing(!description);
    if (noName || !description) return;
    setBusy(true);
    try {
      const id = await invoke('create_vacancy', { name, description });
      toast.success(t('vacancies.createSuccess'));
      props.onCreated({ id, name });
    } catch (error) {
      if (errorText(error).includes('already exists')) setNameError(t('vacancies.errors.duplicateName'));
      else toast.error(t('vacancies.errors.createFailed'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <FormDialog
      title={t('vacancies.createNew')}
      onClose={props.onClose}
      onSubmit={() => void save()}
      footer={
        <>
          <button type="button" className="btn btn-outline" onClick={props.onClose}>
            {t('vacancies.cancel')}
          </button>
          <button type="submit" className="btn btn-primary" disabled={busy}>
            {t('vacancies.save')}
          </button>
        </>
      }
    >
      <Field label={t('vacancies.name')} error={nameError}>
        {(id, describedBy) => (
          <input
            id={id}
            className="input"
            autoFocus
            value={name}
            placeholder={t('vacancies.namePlaceholder')}
            aria-describedby={describedBy}
            aria-invalid={Boolean(nameError)}
            onChange={(e) => {
              setName(e.target.value);
              setNameError(null);
            }}
          />
        )}
      </Field>
      <Field
        label={t('vacancies.description')}
        error={descriptionMissing ? t('vacancies.errors.descriptionRequired') : null}
      >
        {(id, describedBy) => (
          <textarea
            id={id}
            className="input"
            rows={8}
            value={description}
            placeholder={t('vacancies.descriptionPlaceholder')}
            aria-describedby={describedBy}
            aria-invalid={descriptionMissing}
            onChange={(e) => {
              setDescription(e.target.value);
              setDescriptionMissing(false);
            }}
          />
        )}
      </Field>
    </FormDialog>
  );
}
