// Font-face rules first, in the order of the families and weights, then the theme.
import '@fontsource/inter/400.css';
import '@fontsource/inter/600.css';
import '@fontsource/kode-mono/400.css';
import '@fontsource/kode-mono/700.css';
import '@fontsource/press-start-2p/400.css';
import './styles/theme.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { UiRoot } from './UiRoot';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <UiRoot />
  </StrictMode>,
);
