import { useRef } from 'react';
import type { AppConfig, Bridge, CatalogModel, EnvironmentReport, NodeState, ServableModel } from '../bridge/types';
import { isRunning } from '../bridge/types';
import { errorText } from '../errors';
import { formatUsd, modelName, priceRate, type Rate } from '../format';
import { useFlash } from '../hooks';
import { formatCtx } from '../screens/Pickers';
import { Kv } from './parts';

export interface ModelsPageProps {
  bridge: Bridge;
  config: AppConfig;
  env?: EnvironmentReport | null;
  node: NodeState;
  pricing?: CatalogModel[] | null;
  onConfigSaved: (saved: AppConfig) => void;
}

const FLASH_MS = 4000;

export type ModelPill = { className: string; label: string; dot: boolean } | null;

/** The pill of a model card: serving before selected before too big. */
export function modelPill(model: ServableModel, config: AppConfig, node: NodeState): ModelPill {
  if (node.phase === 'online' && node.model === model.wireId) return { className: 'pill-tiny ok', label: 'SERVING', dot: true };
  if (config.model === model.wireId) return { className: 'pill-tiny ok', label: 'SELECTED', dot: false };
  if (!model.fits) return { className: 'pill-tiny bad', label: 'TOO BIG', dot: false };
  return null;
}

/** The price of the first catalog entry with the model's id, or null. */
export function priceOf(wireId: string, pricing: CatalogModel[] | null | undefined): Rate | null {
  if (!Array.isArray(pricing)) return null;
  return priceRate(pricing.find((entry) => entry?.id === wireId)?.pricing);
}

export function savedText(chosen: string | null, running: boolean): string {
  if (running) return 'Saved — applies the next time the node starts';
  return `Saved — ${chosen !== null ? modelName(chosen) : 'auto pick'} will be served on start`;
}

export function backendNote(env: EnvironmentReport): string {
  if (env.llamaServerPath !== null) return ` · llama.cpp at ${env.llamaServerPath}`;
  if (env.lmStudio.reachable) return ' · LM Studio detected';
  return ' · no local inference backend detected';
}

function Pill({ pill }: { pill: NonNullable<ModelPill> }) {
  return (
    <span className={pill.className}>
      {pill.dot && <span className="dot" />}
      {pill.label}
    </span>
  );
}

export function ModelsPage({ bridge, config, env, node, pricing, onConfigSaved }: ModelsPageProps) {
  const [flash, showFlash] = useFlash<string>(FLASH_MS);
  // The text names the node's state when the answer comes, not when the click was made.
  const running = useRef(false);
  running.current = isRunning(node);

  if (!env) {
    return (
      <div className="card">
        <div className="tiny mono">detecting environment…</div>
      </div>
    );
  }

  // Every click sends its own save; nothing waits for an earlier one.
  const choose = async (wireId: string | null) => {
    const saved: AppConfig = { ...config, model: wireId };
    try {
      await bridge.setConfig(saved);
      onConfigSaved(saved);
      showFlash(savedText(wireId, running.current));
    } catch (e) {
      showFlash(errorText(e));
    }
  };

  const auto = config.model === null;
  return (
    <>
      {flash !== null && <div className="notice notice-lime tiny mono">{flash}</div>}
      <div className="model-grid">
        <div className="card model-card">
          <div className="row-between model-head">
            <div className="card-title">AUTO (RAM-FIT)</div>
            {auto && <Pill pill={{ className: 'pill-tiny ok', label: 'SELECTED', dot: false }} />}
          </div>
          <p className="tiny muted model-body">
            Serve the most capable model this machine fits comfortably — currently the best pick for {env.ramGb}GB
            RAM.
          </p>
          <button
            type="button"
            className="btn btn-ghost btn-sm model-choose"
            disabled={auto}
            onClick={() => choose(null)}
          >
            {auto ? 'ACTIVE' : 'SELECT'}
          </button>
        </div>
        {env.models.map((m) => {
          const pill = modelPill(m, config, node);
          const price = priceOf(m.wireId, pricing);
          const selected = config.model === m.wireId;
          return (
            <div className="card model-card" key={m.wireId}>
              <div className="row-between model-head">
                <b className="mono model-name">{modelName(m.wireId)}</b>
                {pill && <Pill pill={pill} />}
              </div>
              <div className="model-body">
                <Kv k="Needs" v={`${m.minRamGb}GB RAM`} />
                <Kv k="Context" v={formatCtx(m.ctx)} />
                <Kv
                  k="Retail / 1M"
                  v={
                    price
                      ? `${formatUsd(price.inMicro)} in · ${formatUsd(price.outMicro)} out`
                      : '—'
                  }
                />
              </div>
              <button
                type="button"
                className="btn btn-ghost btn-sm model-choose"
                disabled={selected || !m.fits}
                onClick={() => choose(m.wireId)}
              >
                {selected ? 'ACTIVE' : 'SELECT'}
              </button>
            </div>
          );
        })}
      </div>
      <p className="tiny muted">
        One node serves one model at a time. This machine: {env.ramGb}GB RAM{backendNote(env)}.
      </p>
    </>
  );
}
