// The dashboard pages, each in a file of its own.
export { JobsPage, type JobsPageProps } from './JobsPage';
export { EarningsPage, type EarningsPageProps } from './EarningsPage';
export { ModelsPage, type ModelsPageProps } from './ModelsPage';
export { PricingPage, type PricingPageProps } from './PricingPage';
export { RequestPage, type RequestPageProps } from './RequestPage';
export { SettingsPage, type SettingsPageProps } from './SettingsPage';
