import { useCallback, useEffect, useState } from 'react';
import { getBridge } from './bridge/getBridge';
import type {
  AppConfig,
  Bridge,
  CatalogModel,
  EarningsLedger,
  EnvironmentReport,
  Leaderboard,
  NodeState,
  Unlisten,
} from './bridge/types';
import { isRunning } from './bridge/types';
import { DashboardShell } from './dashboard/DashboardShell';
import { OverviewPage } from './dashboard/OverviewPage';
import type { PageKey } from './dashboard/status';
import { errorText } from './errors';
import { keepUnchangedParts } from './hooks';
import { EarningsPage, JobsPage, ModelsPage, PricingPage, RequestPage, SettingsPage } from './pages/Pages';
import { ErrorScreen, Splash } from './screens/Screens';
import { SetupWizard } from './screens/SetupWizard';

export const EARNINGS_EVERY_MS = 60_000;
export const LEADERBOARD_EVERY_MS = 120_000;
export const PRICING_EVERY_MS = 600_000;

export function UiRoot() {
  const [bridge, setBridge] = useState<Bridge | null>(null);
  const [config, setConfig] = useState<AppConfig | null>(null);
  const [env, setEnv] = useState<EnvironmentReport | null>(null);
  const [node, setNode] = useState<NodeState | null>(null);
  const [page, setPage] = useState<PageKey>('overview');
  const [onboarded, setOnboarded] = useState<boolean | null>(null);
  const [bootError, setBootError] = useState<string | null>(null);
  const [earnings, setEarnings] = useState<EarningsLedger | null>(null);
  const [earningsErr, setEarningsErr] = useState<string | null>(null);
  const [board, setBoard] = useState<Leaderboard | null>(null);
  const [pricing, setPricing] = useState<CatalogModel[] | null>(null);
  const [pricingErr, setPricingErr] = useState<string | null>(null);

  useEffect(() => {
    // Strict mode starts, cancels and restarts this at once: the flag drops the first run's answers.
    let cancelled = false;
    let unlisten: Unlisten | null = null;
    (async () => {
      try {
        const b = await getBridge();
        if (cancelled) return;
        setBridge(b);
        const [cfg, state] = await Promise.all([b.getConfig(), b.getState()]);
        if (cancelled) return;
        setConfig(cfg);
        setNode(state);
        setOnboarded(cfg.onboarded);
        const stop = await b.onNodeState((payload) => {
          if (!cancelled) setNode((last) => keepUnchangedParts(last, payload));
        });
        if (cancelled) {
          stop();
          return;
        }
        unlisten = stop;
        const report = await b.getEnvironment();
        if (cancelled) return;
        setEnv(report);
      } catch (e) {
        if (!cancelled) setBootError(errorText(e));
      }
    })();
    return () => {
      cancelled = true;
      unlisten?.();
    };
  }, []);

  const loadEarnings = useCallback(() => {
    if (!bridge) return;
    bridge.fetchEarnings().then(
      (ledger) => {
        setEarnings(ledger);
        setEarningsErr(null);
      },
      (e) => setEarningsErr(errorText(e)),
    );
  }, [bridge]);

  const loadBoard = useCallback(() => {
    if (!bridge) return;
    // A failed leaderboard poll leaves the last board shown and no trace.
    bridge.fetchLeaderboard().then(setBoard, () => {});
  }, [bridge]);

  const loadPricing = useCallback(() => {
    if (!bridge) return;
    bridge.fetchPricing().then(
      (list) => {
        setPricing(list);
        setPricingErr(null);
      },
      (e) => setPricingErr(errorText(e)),
    );
  }, [bridge]);

  useEffect(() => {
    if (!bridge || onboarded !== true) return;
    loadEarnings();
    loadBoard();
    loadPricing();
    const timers = [
      setInterval(loadEarnings, EARNINGS_EVERY_MS),
      setInterval(loadBoard, LEADERBOARD_EVERY_MS),
      setInterval(loadPricing, PRICING_EVERY_MS),
    ];
    return () => timers.forEach(clearInterval);
  }, [bridge, onboarded, loadEarnings, loadBoard, loadPricing]);

  const adoptConfig = useCallback((saved: AppConfig) => setConfig(saved), []);
  const finishSetup = useCallback((saved: AppConfig) => {
    setConfig(saved);
    setOnboarded(true);
  }, []);

  if (bootError !== null) return <ErrorScreen text={bootError} />;
  if (!bridge || !config || !node || onboarded === null) return <Splash />;
  if (!onboarded) return <SetupWizard bridge={bridge} env={env} config={config} onDone={finishSetup} />;

  let body;
  switch (page) {
    case 'overview':
      body = <OverviewPage bridge={bridge} config={config} env={env} node={node} board={board} />;
      break;
    case 'jobs':
      body = <JobsPage node={node} pricing={pricing} />;
      break;
    case 'earnings':
      body = (
        <EarningsPage
          bridge={bridge}
          node={node}
          earnings={earnings}
          earningsErr={earningsErr}
          onReload={loadEarnings}
        />
      );
      break;
    case 'models':
      body = (
        <ModelsPage
          bridge={bridge}
          config={config}
          env={env}
          node={node}
          pricing={pricing}
          onConfigSaved={adoptConfig}
        />
      );
      break;
    case 'pricing':
      body = <PricingPage bridge={bridge} pricing={pricing} pricingErr={pricingErr} />;
      break;
    case 'request':
      body = <RequestPage bridge={bridge} />;
      break;
    case 'settings':
      body = (
        <SettingsPage
          bridge={bridge}
          config={config}
          env={env}
          nodeRunning={isRunning(node)}
          onSaved={adoptConfig}
        />
      );
      break;
  }

  return (
    <DashboardShell page={page} onNavigate={setPage} node={node} config={config} env={env}>
      {body}
    </DashboardShell>
  );
}
