import { useEffect, useRef, useState } from 'react';
import type { AppConfig, Bridge, EnvironmentReport, Leaderboard, NodeState } from '../bridge/types';
import { isRunning } from '../bridge/types';
import { CONSOLE_ORIGIN, NODE_AGENT_LABEL } from '../constants';
import { errorText } from '../errors';
import { formatCount, formatUptime, formatUsd, modelName, shortenMiddle } from '../format';
import { ownEntry, ownNodeId } from './nodeIdentity';
import { overviewPill, overviewStatus } from './status';

export interface OverviewPageProps {
  bridge: Bridge;
  config: AppConfig;
  env?: EnvironmentReport | null;
  node: NodeState;
  board?: Leaderboard | null;
}

const FLASH_MS = 4000;
const CLI_NODE_TEXT = `${NODE_AGENT_LABEL} LaunchAgent is already serving on this Mac — starting here too would double-run the same wallet.`;

function Kv({ k, v }: { k: string; v: string }) {
  return (
    <div className="kv">
      <span className="k">{k}</span>
      <span className="v">{v}</span>
    </div>
  );
}

function Stat({ k, v, small }: { k: string; v: string; small?: string }) {
  return (
    <div className="stat">
      <div className="k">{k}</div>
      <div className="v">
        {v}
        {small !== undefined && <small>{small}</small>}
      </div>
    </div>
  );
}

function NodeLog({ lines }: { lines: string[] }) {
  const wrap = useRef<HTMLDetailsElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const frame = useRef(0);
  const toEnd = () => {
    const el = box.current;
    if (el && wrap.current?.open) el.scrollTop = el.scrollHeight;
  };
  // Every payload brings a new tail; follow it like a terminal. Reading the height forces a
  // layout, so it waits for the next frame: a burst of states costs one layout per frame.
  useEffect(() => {
    if (!wrap.current?.open) return;
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(toEnd);
  }, [lines]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  return (
    <details className="log-wrap" ref={wrap} onToggle={toEnd}>
      <summary>NODE LOG ({lines.length})</summary>
      <div className="log" ref={box}>
        {lines.length > 0 ? lines.join('\n') : 'no output yet'}
      </div>
    </details>
  );
}

export function OverviewPage({ bridge, config, env, node, board }: OverviewPageProps) {
  const [calling, setCalling] = useState(false);
  const [flash, setFlash] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const flashTimers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const online = node.phase === 'online';
  useEffect(() => {
    if (!online) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [online]);

  useEffect(() => {
    const timers = flashTimers.current;
    return () => timers.forEach(clearTimeout);
  }, []);

  const showFlash = (text: string) => {
    setFlash(text);
    // Each flash has its own timer, so an earlier timer also clears a later flash.
    const t = setTimeout(() => {
      flashTimers.current.delete(t);
      setFlash(null);
    }, FLASH_MS);
    flashTimers.current.add(t);
  };

  const act = async (call: () => Promise<unknown>) => {
    setCalling(true);
    try {
      await call();
    } catch (e) {
      showFlash(errorText(e));
    } finally {
      setCalling(false);
    }
  };

  const open = (path: string) => {
    bridge.openExternal(CONSOLE_ORIGIN + path).catch(() => {});
  };

  const running = isRunning(node);
  const stopping = node.phase === 'stopping';
  const id = ownNodeId(node, config);
  const entry = ownEntry(board, id);
  const shownModel = node.model ?? config.model;

  return (
    <>
      {flash !== null && <div className="notice notice-lime tiny mono">{flash}</div>}

      <div className="card status-card">
        <div className="row-between">
          <span className={overviewPill(node.phase)} data-testid="overview-status">
            <span className="dot" />
            {overviewStatus(node)}
          </span>
          {online && node.onlineSinceMs != null && (
            <span className="mono tiny muted">up {formatUptime(node.onlineSinceMs, now)}</span>
          )}
        </div>
        <div className="kv-group">
          <Kv k="Model" v={shownModel ? modelName(shownModel) : 'auto (RAM-fit)'} />
          <Kv k="Node ID" v={id ? shortenMiddle(id, 8, 4) : '—'} />
          {entry && <Kv k="Health" v={`${entry.healthScore}/100`} />}
        </div>
        {node.phase === 'downloading' && node.download && (
          <div className="progress" role="progressbar" aria-valuenow={node.download.pct}>
            <div className="bar" style={{ width: `${node.download.pct}%` }} />
            <span className="pct">
              {node.download.file} — {node.download.pct}%
            </span>
          </div>
        )}
        {node.lastError && (
          <div className="notice notice-err">
            <b>{node.lastError.code.replaceAll('_', ' ').toUpperCase()}</b>
            {node.lastError.message}
          </div>
        )}
        {!running && env?.launchAgentActive && (
          <div className="notice notice-warn tiny">
            <b>CLI NODE DETECTED</b>
            {CLI_NODE_TEXT}
          </div>
        )}
        {running ? (
          <button
            type="button"
            className="btn btn-ink btn-block action"
            disabled={calling || stopping}
            onClick={() => act(() => bridge.stopNode())}
          >
            {stopping ? 'STOPPING…' : 'STOP NODE'}
          </button>
        ) : (
          <button
            type="button"
            className="btn btn-block action"
            disabled={calling}
            onClick={() => act(() => bridge.startNode())}
          >
            START NODE
          </button>
        )}
      </div>

      <div className="cards4">
        <Stat k="SESSION REQS" v={formatCount(node.sessionRequests)} />
        <Stat k="LIFETIME REQS" v={entry ? formatCount(entry.requests) : '—'} />
        <Stat k="LIFETIME TOKENS" v={entry ? formatCount(entry.tokens) : '—'} />
        <Stat
          k="GRID RANK"
          v={entry ? `#${entry.rank}` : '—'}
          small={board && entry ? ` / ${board.totals.nodes}` : undefined}
        />
      </div>

      <div className="card">
        <div className="card-title row-between">
          <span>NETWORK</span>
          <span className="row">
            <button type="button" className="link" onClick={() => open('/console/grid')}>
              OPEN GRID →
            </button>
            <button type="button" className="link" onClick={() => open('/console')}>
              CONSOLE →
            </button>
          </span>
        </div>
        {board ? (
          <>
            <Kv k="Nodes" v={`${board.totals.nodes} (${board.totals.online} online)`} />
            <Kv k="Network requests" v={formatCount(board.totals.requests)} />
            <Kv k="Operator earnings (all nodes)" v={formatUsd(board.totals.earningsMicro)} />
          </>
        ) : (
          <div className="tiny mono">—</div>
        )}
      </div>

      <NodeLog lines={node.logTail} />
    </>
  );
}
