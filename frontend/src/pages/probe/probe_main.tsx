import { createRoot } from 'react-dom/client';
import { ProbePage } from './probe_page';

createRoot(document.getElementById('root')!).render(<ProbePage />);
