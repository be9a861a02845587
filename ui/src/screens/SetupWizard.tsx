import type { AppConfig, Bridge, EnvironmentReport } from '../bridge/types';

export interface SetupWizardProps {
  bridge: Bridge;
  env?: EnvironmentReport | null;
  config: AppConfig;
  onDone: (saved: AppConfig) => void;
}

// The frame of the first-run setup; its three steps are not built yet.
export function SetupWizard(_props: SetupWizardProps) {
  return (
    <div className="app setup">
      <div className="setup-head row-between">
        <div className="wordmark">
          TAVO<span className="small">NODE SETUP</span>
        </div>
        <div className="steps" style={{ width: 90 }}>
          <span className="s done" />
          <span className="s" />
          <span className="s" />
        </div>
      </div>
      <div className="scroll" />
    </div>
  );
}
