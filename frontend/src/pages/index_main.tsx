import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { HomePlaceholder } from './home_placeholder';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <HomePlaceholder />
  </StrictMode>,
);
