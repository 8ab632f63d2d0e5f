import { useRoute } from '../../platform/router';
import { CandidateCreateForm } from './candidate_create_form';
import { CandidateDetail } from './candidate_detail';
import { CandidateList } from './candidate_list';
import { candidateViewOf } from './candidate_view';
import './candidates.css';

// `/candidates`: the list, `?mode=create` the create form, `?id=` one candidate.
export function CandidatesPage() {
  const view = candidateViewOf(useRoute().search);
  if (view.kind === 'detail') return <CandidateDetail key={view.id} id={view.id} />;
  if (view.kind === 'create') return <CandidateCreateForm />;
  return <CandidateList />;
}
