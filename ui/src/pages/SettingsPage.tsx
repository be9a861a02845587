import { useEffect, useId, useState } from 'react';
import type { AppConfig, Bridge, EnvironmentReport } from '../bridge/types';
import { errorText } from '../errors';
import { useFlash } from '../hooks';
import { BackendPicker, ByoFields, ModelPicker } from '../screens/Pickers';

export interface SettingsPageProps {
  bridge: Bridge;
  config: AppConfig;
  env?: EnvironmentReport | null;
  nodeRunning: boolean;
  onSaved: (saved: AppConfig) => void;
}

const SAVED_MS = 2000;
export const PARALLEL_MIN = 1;
export const PARALLEL_MAX = 64;

/** What an edit of PARALLEL SLOTS stores: the text as a number, 1 for 0 or not a number. */
export function parallelFromInput(text: string): number {
  const n = Number(text);
  return n === 0 || Number.isNaN(n) ? 1 : n;
}

/** What a save carries: the nearest whole number (halves upwards), within the bounds. */
export function parallelToSave(n: number): number {
  return Math.min(PARALLEL_MAX, Math.max(PARALLEL_MIN, Math.round(n)));
}

export function SettingsPage({ bridge, config, env, nodeRunning, onSaved }: SettingsPageProps) {
  const id = useId();
  const [draft, setDraft] = useState<AppConfig>(() => structuredClone(config));
  const [saving, setSaving] = useState(false);
  const [saved, showSaved] = useFlash<true>(SAVED_MS);
  const [error, setError] = useState<string | null>(null);
  const [autostart, setAutostart] = useState(false);
  // PARALLEL SLOTS shows what was typed. Writing the stored number back would turn a cleared
  // field into "1" under the cursor, so backspace then "8" would read 18.
  const [parallelText, setParallelText] = useState(() => String(config.parallel));

  useEffect(() => {
    let live = true;
    // Unanswered or refused, the toggle stays off.
    bridge.getAutostart().then(
      (on) => {
        if (live) setAutostart(on);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [bridge]);

  const edit = (change: Partial<AppConfig>) => setDraft((d) => ({ ...d, ...change }));

  const toggle = async () => {
    try {
      setAutostart(await bridge.setAutostart(!autostart));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const reveal = () => {
    bridge.revealKeypair().catch(() => {});
  };

  const save = async () => {
    setSaving(true);
    setError(null);
    const next: AppConfig = { ...draft, parallel: parallelToSave(draft.parallel) };
    try {
      await bridge.setConfig(next);
      onSaved(next);
      showSaved(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const backend = draft.backend;
  return (
    <>
      {nodeRunning && (
        <div className="notice notice-warn tiny settings-narrow">
          <b>NODE IS RUNNING</b>
          Changes apply the next time the node starts.
        </div>
      )}
      <div className="settings-cols">
        <div className="settings-col">
          {env ? (
            <>
              <div className="card">
                <div className="card-title">MODEL</div>
                <ModelPicker env={env} value={draft.model} onChange={(m) => edit({ model: m })} />
              </div>
              <div className="card">
                <div className="card-title">INFERENCE BACKEND</div>
                <BackendPicker env={env} value={backend} onChange={(b) => edit({ backend: b })} />
                {backend.kind === 'byo' && (
                  <ByoFields env={env} value={backend} onChange={(b) => edit({ backend: b })} />
                )}
              </div>
            </>
          ) : (
            <div className="card">
              <div className="tiny mono">detecting environment…</div>
            </div>
          )}
        </div>
        <div className="settings-col">
          <div className="card">
            <div className="card-title">APP</div>
            <div className="row-between settings-toggle-row">
              <span id={id + 'login'}>Launch at login (hidden, keeps serving)</span>
              <button
                type="button"
                role="switch"
                aria-checked={autostart}
                aria-labelledby={id + 'login'}
                className={autostart ? 'toggle on' : 'toggle'}
                onClick={toggle}
              >
                <span className="knob" />
              </button>
            </div>
          </div>
          <div className="card">
            <div className="card-title">ADVANCED</div>
            <label className="field-label" htmlFor={id + 'parallel'}>
              PARALLEL SLOTS
            </label>
            <input
              id={id + 'parallel'}
              className="input"
              type="number"
              min={PARALLEL_MIN}
              max={PARALLEL_MAX}
              value={parallelText}
              onChange={(e) => {
                setParallelText(e.target.value);
                edit({ parallel: parallelFromInput(e.target.value) });
              }}
            />
            <label className="field-label" htmlFor={id + 'gateway'}>
              GATEWAY
            </label>
            <input
              id={id + 'gateway'}
              className="input"
              spellCheck={false}
              value={draft.gateway}
              onChange={(e) => edit({ gateway: e.target.value })}
            />
            <label className="field-label" htmlFor={id + 'keypair'}>
              KEYPAIR PATH
            </label>
            <div className="row">
              <input id={id + 'keypair'} className="input" readOnly value={draft.keypairPath} />
              <button type="button" className="btn btn-ghost btn-sm" onClick={reveal}>
                REVEAL
              </button>
            </div>
          </div>
        </div>
      </div>
      {error !== null && (
        <div className="notice notice-err settings-narrow">
          <b>ERROR</b>
          {error}
        </div>
      )}
      <div className="settings-save">
        <button type="button" className="btn btn-block" disabled={saving} onClick={save}>
          {saved ? 'SAVED ✓' : saving ? 'SAVING…' : 'SAVE'}
        </button>
      </div>
    </>
  );
}
