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
import { getBridge } from './bridge/getBridge';

// The shell's glue loads while React draws the splash; the boot takes this same promise (and
// shows its failure, so the handler here only keeps it from counting as unhandled).
getBridge().catch(() => {});

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <UiRoot />
  </StrictMode>,
);
