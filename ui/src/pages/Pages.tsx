// Dashboard pages still to be built; each takes the properties the root hands it.
import type { AppConfig, Bridge, CatalogModel, EnvironmentReport, NodeState } from '../bridge/types';

export { JobsPage, type JobsPageProps } from './JobsPage';
export { EarningsPage, type EarningsPageProps } from './EarningsPage';
export { PricingPage, type PricingPageProps } from './PricingPage';
export { RequestPage, type RequestPageProps } from './RequestPage';

export interface ModelsPageProps {
  bridge: Bridge;
  config: AppConfig;
  env?: EnvironmentReport | null;
  node: NodeState;
  pricing?: CatalogModel[] | null;
  onConfigSaved: (saved: AppConfig) => void;
}
export function ModelsPage(_props: ModelsPageProps) {
  return null;
}

export interface SettingsPageProps {
  bridge: Bridge;
  config: AppConfig;
  env?: EnvironmentReport | null;
  nodeRunning: boolean;
  onSaved: (saved: AppConfig) => void;
}
export function SettingsPage(_props: SettingsPageProps) {
  return null;
}
