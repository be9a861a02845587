// Dashboard pages still to be built; each takes the properties the root hands it.
import type { Bridge, CatalogModel, EarningsLedger, NodeState } from '../bridge/types';

export { ModelsPage, type ModelsPageProps } from './ModelsPage';
export { SettingsPage, type SettingsPageProps } from './SettingsPage';

export interface JobsPageProps {
  node: NodeState;
  pricing?: CatalogModel[] | null;
}
export function JobsPage(_props: JobsPageProps) {
  return null;
}

export interface EarningsPageProps {
  bridge: Bridge;
  node: NodeState;
  earnings?: EarningsLedger | null;
  earningsErr?: string | null;
  onReload: () => void;
}
export function EarningsPage(_props: EarningsPageProps) {
  return null;
}

export interface PricingPageProps {
  bridge: Bridge;
  pricing?: CatalogModel[] | null;
  pricingErr?: string | null;
}
export function PricingPage(_props: PricingPageProps) {
  return null;
}

export interface RequestPageProps {
  bridge: Bridge;
}
export function RequestPage(_props: RequestPageProps) {
  return null;
}
