import { useRoute } from '../../platform/router';
import '../candidates/candidates.css';
import './vacancies.css';
import { VacancyCreateForm } from './vacancy_create_form';
import { VacancyDetail } from './vacancy_detail';
import { VacancyList } from './vacancy_list';
import { vacancyViewOf } from './vacancy_view';

// `/vacancies`: the list, `?mode=create` the create form, `?id=` one vacancy with its blocks.
export function VacanciesPage() {
  const view = vacancyViewOf(useRoute().search);
  if (view.kind === 'detail') return <VacancyDetail key={view.id} id={view.id} />;
  if (view.kind === 'create') return <VacancyCreateForm />;
  return <VacancyList />;
}
