// The back-end and model pickers that the setup and the Settings page share. They hold no state
// and never save: the owner keeps the value in its working copy and saves it with its own button.
import { useId } from 'react';
import type { Backend, EnvironmentReport } from '../bridge/types';
import { modelName } from '../format';

/** LM Studio's chat-completions address on the loopback interface. */
export const DEFAULT_BYO_URL = 'http://127.0.0.1:1234/v1/chat/completions';

export type ByoBackend = Extract<Backend, { kind: 'byo' }>;

export interface BackendOption {
  key: Backend['kind'];
  title: string;
  sub: string;
  /** A fresh back-end of this row: choosing the selected row again resets its fields. */
  make: () => Backend;
}

export function backendOptions(env: EnvironmentReport): BackendOption[] {
  const path = env.llamaServerPath;
  const lm = env.lmStudio;
  return [
    {
      key: 'auto',
      title: 'AUTO (RECOMMENDED)',
      sub:
        path !== null
          ? `will use llama.cpp at ${path}`
          : lm.reachable
            ? 'will use LM Studio on 127.0.0.1:1234'
            : 'picks llama.cpp or LM Studio at start — none detected yet',
      make: () => ({ kind: 'auto' }),
    },
    {
      key: 'managed',
      title: 'LLAMA.CPP (MANAGED)',
      sub: path !== null ? 'found — downloads the GGUF + runs llama-server for you' : 'not installed — brew install llama.cpp',
      make: () => ({ kind: 'managed' }),
    },
    {
      key: 'byo',
      title: 'LM STUDIO / CUSTOM SERVER',
      sub: lm.reachable
        ? `LM Studio running — ${lm.models.length} model(s) loaded`
        : 'point at any OpenAI-compatible local server',
      make: () => ({ kind: 'byo', url: DEFAULT_BYO_URL, localId: null }),
    },
  ];
}

export interface BackendPickerProps {
  env: EnvironmentReport;
  value: Backend;
  onChange: (backend: Backend) => void;
}

export function BackendPicker({ env, value, onChange }: BackendPickerProps) {
  return (
    <div className="opts" role="radiogroup">
      {backendOptions(env).map((o) => {
        const selected = value.kind === o.key;
        return (
          <button
            key={o.key}
            type="button"
            role="radio"
            aria-checked={selected}
            className={selected ? 'opt selected' : 'opt'}
            onClick={() => onChange(o.make())}
          >
            <span className="box" />
            <span className="opt-text">
              <span className="opt-title">{o.title}</span>
              <span className="opt-sub">{o.sub}</span>
            </span>
          </button>
        );
      })}
    </div>
  );
}

export interface ByoFieldsProps {
  env: EnvironmentReport;
  value: ByoBackend;
  onChange: (backend: ByoBackend) => void;
}

/** Marks a saved choice that the environment report does not list any more. */
export const unlisted = (label: string) => `${label} (not listed now)`;

/** The ids that the local-id select offers: LM Studio's, then a saved id it no longer lists. */
export function localIdChoices(env: EnvironmentReport, localId: string | null): { value: string; label: string }[] {
  const listed = env.lmStudio.models.map((m) => ({ value: m, label: m }));
  // Shown as it is saved, or the select would read "auto" while a save keeps the old id.
  if (localId === null || env.lmStudio.models.includes(localId)) return listed;
  return [...listed, { value: localId, label: unlisted(localId) }];
}

export function ByoFields({ env, value, onChange }: ByoFieldsProps) {
  const id = useId();
  const ids = localIdChoices(env, value.localId);
  return (
    <div className="byo-fields">
      <label className="field-label" htmlFor={id + 'url'}>
        UPSTREAM URL
      </label>
      <input
        id={id + 'url'}
        className="input"
        spellCheck={false}
        value={value.url}
        onChange={(e) => onChange({ ...value, url: e.target.value })}
      />
      {ids.length > 0 && (
        <>
          <label className="field-label" htmlFor={id + 'local'}>
            MODEL ID ON YOUR SERVER
          </label>
          <div className="select-wrap">
            <select
              id={id + 'local'}
              className="select"
              value={value.localId ?? ''}
              onChange={(e) => onChange({ ...value, localId: e.target.value === '' ? null : e.target.value })}
            >
              <option value="">auto (match the TAVO model id)</option>
              {ids.map((m) => (
                <option key={m.value} value={m.value}>
                  {m.label}
                </option>
              ))}
            </select>
          </div>
        </>
      )}
    </div>
  );
}

export interface ModelChoice {
  /** The wire id, or "" for the automatic choice. */
  value: string;
  label: string;
  disabled: boolean;
}

/** The automatic choice, the servable models and, last, a saved model that is no longer listed. */
export function modelChoices(env: EnvironmentReport, saved: string | null = null): ModelChoice[] {
  const choices = [
    { value: '', label: `auto — best fit for ${env.ramGb}GB RAM`, disabled: false },
    ...env.models.map((m) => ({
      value: m.wireId,
      label: `${modelName(m.wireId)} · needs ${m.minRamGb}GB${m.fits ? '' : ' (too big)'}`,
      disabled: !m.fits,
    })),
  ];
  // Shown as it is saved, or the select would read "auto" while a save keeps the old id.
  if (saved !== null && !env.models.some((m) => m.wireId === saved)) {
    choices.push({ value: saved, label: unlisted(modelName(saved)), disabled: false });
  }
  return choices;
}

/** Context sizes take the web view's own digit grouping. */
export function formatCtx(ctx: number): string {
  return ctx.toLocaleString();
}

export function modelFootnote(env: EnvironmentReport): string {
  // The report always lists a model; without one there is no size to name.
  const largest = env.models.length > 0 ? formatCtx(Math.max(...env.models.map((m) => m.ctx))) : '—';
  return `This machine: ${env.ramGb}GB RAM. Models are Q4 GGUF, served at up to ${largest} ctx.`;
}

export interface ModelPickerProps {
  env: EnvironmentReport;
  value: string | null;
  onChange: (wireId: string | null) => void;
}

export function ModelPicker({ env, value, onChange }: ModelPickerProps) {
  return (
    <div className="model-picker">
      <div className="select-wrap">
        <select
          className="select"
          aria-label="model"
          value={value ?? ''}
          onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
        >
          {modelChoices(env, value).map((c) => (
            <option key={c.value} value={c.value} disabled={c.disabled}>
              {c.label}
            </option>
          ))}
        </select>
      </div>
      <div className="tiny muted picker-note">{modelFootnote(env)}</div>
    </div>
  );
}
