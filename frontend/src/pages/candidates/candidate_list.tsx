import { invoke } from '../../bridge';
import type { CandidateRow } from '../../bridge/commands';
import { candidateAddress } from './candidate_view';
import { RecordList, type RecordListKind } from './record_list';

const candidates: RecordListKind<CandidateRow, 'candidates'> = {
  namespace: 'candidates',
  load: () => invoke('get_candidates'),
  icon: 'person',
  emptyTitleKey: 'empty',
  emptyTextKey: 'emptyDescription',
  rowClass: 'candidate-row',
  nameClass: 'candidate-row-name',
  idAttribute: 'data-candidate-id',
  address: candidateAddress,
};

export function CandidateList() {
  return <RecordList kind={candidates} />;
}
