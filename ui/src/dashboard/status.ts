import type { NodePhase, NodeState } from '../bridge/types';

export type PageKey = 'overview' | 'jobs' | 'earnings' | 'models' | 'pricing' | 'request' | 'settings';

export const NAV_ITEMS: { key: PageKey; label: string; glyph: string }[] = [
  { key: 'overview', label: 'Overview', glyph: '▦' },
  { key: 'jobs', label: 'Jobs', glyph: '≡' },
  { key: 'earnings', label: 'Earnings', glyph: '◎' },
  { key: 'models', label: 'Models', glyph: '▤' },
  { key: 'pricing', label: 'Pricing', glyph: '$' },
  { key: 'request', label: 'Request', glyph: '✉' },
  { key: 'settings', label: 'Settings', glyph: '⚙' },
];

export const PAGE_TITLES: Record<PageKey, string> = Object.fromEntries(
  NAV_ITEMS.map((item) => [item.key, item.label]),
) as Record<PageKey, string>;

export const BUSY_PHASES: readonly NodePhase[] = [
  'starting',
  'downloading',
  'loading_model',
  'connecting',
  'reconnecting',
  'stopping',
];

export type PillStyle = 'pill' | 'pill pill-online' | 'pill pill-busy' | 'pill pill-error';

function phaseLabel(phase: string): string {
  return phase.toUpperCase().replace('_', ' ');
}

export function sidebarStatus(node: NodeState): { pill: PillStyle; label: string } {
  switch (node.phase) {
    case 'online':
      return { pill: 'pill pill-online', label: 'SERVING' };
    case 'stopped':
      return { pill: 'pill', label: 'OFFLINE' };
    case 'error':
      return { pill: 'pill pill-error', label: 'ERROR' };
    default:
      return { pill: 'pill pill-busy', label: phaseLabel(node.phase) };
  }
}

export function overviewPill(phase: NodePhase): PillStyle {
  if (phase === 'online') return 'pill pill-online';
  if (phase === 'error') return 'pill pill-error';
  if (BUSY_PHASES.includes(phase)) return 'pill pill-busy';
  return 'pill';
}

export function overviewStatus(node: NodeState): string {
  switch (node.phase) {
    case 'stopped':
      return 'OFFLINE';
    case 'downloading':
      return node.download ? `DOWNLOADING ${node.download.pct}%` : 'DOWNLOADING';
    default:
      return phaseLabel(node.phase);
  }
}
