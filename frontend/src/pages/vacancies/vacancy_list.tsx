import { invoke } from '../../bridge';
import type { VacancyRow } from '../../bridge/commands';
import { RecordList, type RecordListKind } from '../candidates/record_list';
import { vacancyAddress } from './vacancy_view';

const vacancies: RecordListKind<VacancyRow, 'vacancies'> = {
  namespace: 'vacancies',
  load: () => invoke('get_vacancies'),
  icon: 'briefcase',
  emptyTitleKey: 'noVacancies',
  emptyTextKey: 'noVacanciesDescription',
  rowClass: 'candidate-row vacancy-row',
  nameClass: 'candidate-row-name vacancy-row-name',
  idAttribute: 'data-vacancy-id',
  address: vacancyAddress,
};

export function VacancyList() {
  return <RecordList kind={vacancies} />;
}
