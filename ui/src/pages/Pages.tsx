// Dashboard pages still to be built; each takes the properties the root hands it.
import type {
  AppConfig,
  Bridge,
  CatalogModel,
  EarningsLedger,
  EnvironmentReport,
  NodeState,
} from '../bridge/types';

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
