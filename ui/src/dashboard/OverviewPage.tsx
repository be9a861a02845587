import { memo, useCallback, useEffect, useRef, useState } from 'react';
import type { AppConfig, Bridge, DownloadProgress, EnvironmentReport, Leaderboard, LeaderboardEntry, NodeError, NodePhase, NodeState } from '../bridge/types';
import { isRunning } from '../bridge/types';
import { CONSOLE_ORIGIN, NODE_AGENT_LABEL } from '../constants';
import { errorText } from '../errors';
import { formatCount, formatUptime, modelName, shortenMiddle } from '../format';
import { countOrDash, finite, Kv, Stat, usdOrDash } from '../pages/parts';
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

// Memoised on the lines, which the page keeps as the same array while they do not change. Its
// text is in the page only while it is open: a closed log costs a state nothing but its count.
const NodeLog = memo(function NodeLog({ lines }: { lines: string[] }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const frame = useRef(0);
  // Whether the box follows its end. Lines off screen are not laid out and count with an
  // estimated height, so the end moves once they are: while pinned, every change of the text's
  // height goes back to the end. A reader who scrolls away unpins it until the next tail.
  const pinned = useRef(true);
  const toEnd = useCallback(() => {
    const el = box.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, []);
  // Every payload brings a new tail; follow it like a terminal. Reading the height forces a
  // layout, so it waits for the next frame: a burst of states costs one layout per frame.
  useEffect(() => {
    if (!open) return;
    pinned.current = true;
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(toEnd);
  }, [open, lines, toEnd]);
  useEffect(() => {
    const el = body.current;
    if (!open || !el) return;
    const follow = new ResizeObserver(() => {
      if (pinned.current) toEnd();
    });
    follow.observe(el);
    return () => follow.disconnect();
  }, [open, toEnd]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  const onScroll = () => {
    const el = box.current;
    if (el) pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < 2;
  };
  return (
    <details className="log-wrap" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>NODE LOG ({lines.length})</summary>
      {open && (
        <div className="log" ref={box} onScroll={onScroll}>
          <div ref={body}>
            {lines.length > 0
              ? lines.map((l, i) => (
                  <div key={i} className="log-line">
                    {i < lines.length - 1 ? l + '\n' : l}
                  </div>
                ))
              : 'no output yet'}
          </div>
        </div>
      )}
    </details>
  );
});

const StatusCard = memo(function StatusCard({
  phase,
  status,
  uptime,
  model,
  id,
  health,
  download,
  lastError,
  cliNode,
  running,
  calling,
  onStart,
  onStop,
}: {
  phase: NodePhase;
  status: string;
  uptime: string | null;
  model: string;
  id: string;
  health: string | null;
  download: DownloadProgress | null;
  lastError: NodeError | null;
  cliNode: boolean;
  running: boolean;
  calling: boolean;
  onStart: () => void;
  onStop: () => void;
}) {
  const stopping = phase === 'stopping';
  return (
    <div className="card status-card">
      <div className="row-between">
        <span className={overviewPill(phase)} data-testid="overview-status">
          <span className="dot" />
          {status}
        </span>
        {uptime !== null && <span className="mono tiny muted">up {uptime}</span>}
      </div>
      <div className="kv-group">
        <Kv k="Model" v={model} />
        <Kv k="Node ID" v={id} />
        {health !== null && <Kv k="Health" v={health} />}
      </div>
      {phase === 'downloading' && download && (
        <div className="progress" role="progressbar" aria-valuenow={download.pct}>
          <div className="bar" style={{ width: `${download.pct}%` }} />
          <span className="pct">
            {download.file} — {download.pct}%
          </span>
        </div>
      )}
      {lastError && (
        <div className="notice notice-err">
          <b>{lastError.code.replaceAll('_', ' ').toUpperCase()}</b>
          {lastError.message}
        </div>
      )}
      {!running && cliNode && (
        <div className="notice notice-warn tiny">
          <b>CLI NODE DETECTED</b>
          {CLI_NODE_TEXT}
        </div>
      )}
      {running ? (
        <button type="button" className="btn btn-ink btn-block action" disabled={calling || stopping} onClick={onStop}>
          {stopping ? 'STOPPING…' : 'STOP NODE'}
        </button>
      ) : (
        <button type="button" className="btn btn-block action" disabled={calling} onClick={onStart}>
          START NODE
        </button>
      )}
    </div>
  );
});

const Stats = memo(function Stats({
  sessionRequests,
  entry,
  board,
}: {
  sessionRequests: number;
  entry: LeaderboardEntry | null;
  board?: Leaderboard | null;
}) {
  const rank = finite(entry?.rank);
  const gridNodes = finite(board?.totals?.nodes);
  return (
    <div className="cards4">
      <Stat k="SESSION REQS" v={formatCount(sessionRequests)} />
      <Stat k="LIFETIME REQS" v={countOrDash(entry?.requests)} />
      <Stat k="LIFETIME TOKENS" v={countOrDash(entry?.tokens)} />
      <Stat
        k="GRID RANK"
        v={rank === null ? '—' : `#${rank}`}
        small={entry && gridNodes !== null ? ` / ${gridNodes}` : undefined}
      />
    </div>
  );
});

/** The NETWORK rows of a leaderboard, with "—" for each number that the answer lacks. */
export function networkRows(board: Leaderboard): [string, string][] {
  const totals: Partial<Record<string, unknown>> = board.totals && typeof board.totals === 'object' ? board.totals : {};
  const nodes = finite(totals.nodes);
  const online = finite(totals.online);
  return [
    ['Nodes', nodes === null ? '—' : `${nodes} (${online ?? '—'} online)`],
    ['Network requests', countOrDash(totals.requests)],
    ['Operator earnings (all nodes)', usdOrDash(totals.earningsMicro)],
  ];
}

const Network = memo(function Network({ board, bridge }: { board?: Leaderboard | null; bridge: Bridge }) {
  const open = (path: string) => {
    bridge.openExternal(CONSOLE_ORIGIN + path).catch(() => {});
  };
  return (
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
        networkRows(board).map(([k, v]) => <Kv key={k} k={k} v={v} />)
      ) : (
        <div className="tiny mono">—</div>
      )}
    </div>
  );
});

function healthText(entry: LeaderboardEntry): string {
  const score = finite(entry.healthScore);
  return score === null ? '—' : `${score}/100`;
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

  const act = useCallback(async (call: () => Promise<unknown>) => {
    setCalling(true);
    try {
      await call();
    } catch (e) {
      setFlash(errorText(e));
      // Each flash has its own timer, so an earlier timer also clears a later flash.
      const t = setTimeout(() => {
        flashTimers.current.delete(t);
        setFlash(null);
      }, FLASH_MS);
      flashTimers.current.add(t);
    } finally {
      setCalling(false);
    }
  }, []);
  const onStart = useCallback(() => act(() => bridge.startNode()), [act, bridge]);
  const onStop = useCallback(() => act(() => bridge.stopNode()), [act, bridge]);

  const running = isRunning(node);
  const id = ownNodeId(node, config);
  const entry = ownEntry(board, id);
  const shownModel = node.model ?? config.model;

  return (
    <>
      {flash !== null && <div className="notice notice-lime tiny mono">{flash}</div>}
      <StatusCard
        phase={node.phase}
        status={overviewStatus(node)}
        uptime={online && node.onlineSinceMs != null ? formatUptime(node.onlineSinceMs, now) : null}
        model={shownModel ? modelName(shownModel) : 'auto (RAM-fit)'}
        id={id ? shortenMiddle(id, 8, 4) : '—'}
        health={entry ? healthText(entry) : null}
        download={node.download}
        lastError={node.lastError}
        cliNode={!!env?.launchAgentActive}
        running={running}
        calling={calling}
        onStart={onStart}
        onStop={onStop}
      />
      <Stats sessionRequests={node.sessionRequests} entry={entry} board={board} />
      <Network board={board} bridge={bridge} />
      <NodeLog lines={node.logTail} />
    </>
  );
}
