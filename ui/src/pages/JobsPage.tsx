import { memo, useEffect, useMemo, useState } from 'react';
import type { CatalogModel, JobRecord, NodeState } from '../bridge/types';
import {
  earnedToday,
  formatAgo,
  formatDateTime,
  formatUsd,
  jobEarnings,
  modelName,
  rateMap,
  type RateMap,
} from '../format';
import { Stat } from './parts';
import '../styles/info-pages.css';

/** The most rows that the jobs table shows. */
export const JOBS_SHOWN = 100;

export interface JobsPageProps {
  node: NodeState;
  pricing?: CatalogModel[] | null;
}

const EMPTY_TEXT =
  'Jobs appear here the moment the gateway routes a paid request to your node. Start the node from Overview and leave it serving.';
const FOOTNOTE =
  'Earned figures are computed locally from the live community rate card × your 80% operator share; the settled ledger lives on the Earnings page.';

function StatusPill({ job }: { job: JobRecord }) {
  if (job.ok === null || job.ok === undefined) {
    return (
      <span className="pill-tiny run">
        <span className="dot" />
        Running
      </span>
    );
  }
  if (job.ok === true) {
    return (
      <span className="pill-tiny ok">
        <span className="dot" />
        Completed
      </span>
    );
  }
  return (
    <span className="pill-tiny bad" title={job.error || undefined}>
      <span className="dot" />
      Failed
    </span>
  );
}

function tokens(job: JobRecord): string {
  return job.inTok != null && job.outTok != null ? `${job.inTok} in / ${job.outTok} out` : '—';
}

// The clock ticks every second; a row only changes with its job or the rate card.
const JobRow = memo(function JobRow({ job, rates }: { job: JobRecord; rates: RateMap }) {
  const earned = jobEarnings(job, rates);
  return (
    <tr>
      <td>{job.model ? modelName(job.model) : '—'}</td>
      <td>
        <StatusPill job={job} />
      </td>
      <td className="num">{earned === null ? '—' : formatUsd(earned)}</td>
      <td className="num">{tokens(job)}</td>
      <td className="num">{formatDateTime(job.startedMs)}</td>
    </tr>
  );
});

export function JobsPage({ node, pricing }: JobsPageProps) {
  const [now, setNow] = useState(() => Date.now());
  // Whatever the phase: LATEST and EARNED TODAY follow the clock and the day's boundary.
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);

  const rates = useMemo(() => rateMap(pricing ?? []), [pricing]);
  const jobs = node.jobs;
  const today = useMemo(() => earnedToday(jobs, rates, new Date(now)), [jobs, rates, now]);
  const shown = jobs.slice(0, JOBS_SHOWN);

  return (
    <>
      <div className="cards3">
        <Stat k="SHOWING" v={String(shown.length)} small=" jobs" />
        <Stat k="EARNED TODAY (80% SHARE)" v={formatUsd(today)} className="earned" />
        <Stat k="LATEST" v={jobs.length > 0 ? formatAgo(jobs[0].startedMs, now) : '—'} />
      </div>

      {shown.length === 0 ? (
        <div className="card">
          <div className="card-title">NO JOBS YET</div>
          <div className="muted">{EMPTY_TEXT}</div>
        </div>
      ) : (
        <div className="table-wrap">
          <table className="table jobs-table">
            <thead>
              <tr>
                <th>Model</th>
                <th>Status</th>
                <th>Earned</th>
                <th>Tokens</th>
                <th>When</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((job) => (
                <JobRow key={`${job.id}\u0000${job.startedMs}`} job={job} rates={rates} />
              ))}
            </tbody>
          </table>
        </div>
      )}

      <div className="tiny muted">{FOOTNOTE}</div>
    </>
  );
}
