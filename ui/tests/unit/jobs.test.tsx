import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CatalogModel, JobRecord, NodeState } from '../../src/bridge/types';
import { formatDateTime } from '../../src/format';
import { JOBS_SHOWN, JobsPage } from '../../src/pages/JobsPage';
import { makeNode } from './fixtures';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Noon of a local day, so that "today" holds the jobs of the cases below.
const NOON = new Date(2026, 6, 14, 12, 0, 0).getTime();
const MIDNIGHT = new Date(2026, 6, 14).getTime();

const PRICING: CatalogModel[] = [
  { id: 'community/qwen', context_length: 32768, pricing: { input_per_1m_micro: 48_000, output_per_1m_micro: 120_000 } },
  { id: 'community/free', context_length: 8192, pricing: null },
];

function job(over: Partial<JobRecord>): JobRecord {
  return {
    id: 'j',
    model: 'community/qwen',
    stream: true,
    startedMs: NOON - 60_000,
    endedMs: NOON - 58_000,
    ok: true,
    inTok: 200,
    outTok: 300,
    error: null,
    ...over,
  };
}

function jobsPage(jobs: JobRecord[], pricing: CatalogModel[] | null = PRICING, node: Partial<NodeState> = {}) {
  const utils = render(<JobsPage node={makeNode({ jobs, ...node })} pricing={pricing} />);
  const rerender = (next: JobRecord[], list: CatalogModel[] | null = pricing) =>
    utils.rerender(<JobsPage node={makeNode({ jobs: next, ...node })} pricing={list} />);
  return { ...utils, rerender };
}

const stats = () => [...document.querySelectorAll('.stat')].map((s) => s.textContent);
const rows = () =>
  [...document.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));

describe('JobsPage', () => {
  it.each<[string, Partial<JobRecord>, (string | null)[], string, string | null]>([
    // what, job, cells Model/Status/Earned/Tokens, pill class, pill tooltip
    ['a completed priced job', {}, ['qwen', 'Completed', '$0.000036', '200 in / 300 out'], 'pill-tiny ok', null],
    ['a running job', { ok: null, endedMs: null, inTok: null, outTok: null }, ['qwen', 'Running', '—', '—'], 'pill-tiny run', null],
    [
      'a failed job with an error',
      { ok: false, inTok: null, outTok: null, error: 'local server HTTP 500: model not loaded' },
      ['qwen', 'Failed', '—', '—'],
      'pill-tiny bad',
      'local server HTTP 500: model not loaded',
    ],
    ['a failed job without an error', { ok: false, error: null }, ['qwen', 'Failed', '—', '200 in / 300 out'], 'pill-tiny bad', null],
    ['a completed job of an unpriced model', { model: 'community/free' }, ['free', 'Completed', '—', '200 in / 300 out'], 'pill-tiny ok', null],
    ['a completed job of a model off the card', { model: 'other/x' }, ['other/x', 'Completed', '—', '200 in / 300 out'], 'pill-tiny ok', null],
    ['a job without a model', { model: null }, ['—', 'Completed', '—', '200 in / 300 out'], 'pill-tiny ok', null],
    ['a job with one token count', { outTok: null }, ['qwen', 'Completed', '—', '—'], 'pill-tiny ok', null],
    ['big token counts, ungrouped', { inTok: 12_345, outTok: 0 }, ['qwen', 'Completed', '$0.000474', '12345 in / 0 out'], 'pill-tiny ok', null],
  ])('shows %s', (_what, over, cells, pill, title) => {
    const j = job(over);
    jobsPage([j]);
    expect(rows()).toEqual([[...cells, formatDateTime(j.startedMs)]]);
    const p = document.querySelector('tbody .pill-tiny')!;
    expect(p.className).toBe(pill);
    expect(p.querySelector('.dot')).not.toBeNull();
    expect(p.getAttribute('title')).toBe(title);
  });

  it('heads the table with the five columns and shows the footnote', () => {
    jobsPage([job({})]);
    expect([...document.querySelectorAll('th')].map((th) => th.textContent)).toEqual(['Model', 'Status', 'Earned', 'Tokens', 'When']);
    expect(document.querySelector('.tiny.muted')!.textContent).toBe(
      'Earned figures are computed locally from the live community rate card × your 80% operator share; the settled ledger lives on the Earnings page.',
    );
  });

  it('shows 100 of more jobs while EARNED TODAY counts every job since local midnight', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(NOON);
    // 149 jobs today, newest first, then one that started a millisecond before midnight.
    const jobs = Array.from({ length: 149 }, (_, i) => job({ id: `j${i}`, startedMs: NOON - 1000 * (i + 1) }));
    jobs.push(job({ id: 'yesterday', startedMs: MIDNIGHT - 1 }));
    jobsPage(jobs);
    expect(JOBS_SHOWN).toBe(100);
    expect(rows()).toHaveLength(100);
    expect(rows()[99][4]).toBe(formatDateTime(jobs[99].startedMs));
    // 149 × 36.48 micro-dollars; the shown rows alone would make $0.003648, all 150 $0.005472.
    expect(stats()).toEqual(['SHOWING100 jobs', 'EARNED TODAY (80% SHARE)$0.005436', 'LATEST1s ago']);
    expect(document.querySelector('.stat .v.earned')!.textContent).toBe('$0.005436');
  });

  it('says NO JOBS YET without jobs', () => {
    jobsPage([]);
    expect(stats()).toEqual(['SHOWING0 jobs', 'EARNED TODAY (80% SHARE)$0.00', 'LATEST—']);
    expect(document.querySelector('table')).toBeNull();
    expect(document.querySelector('.card')!.textContent).toBe(
      'NO JOBS YETJobs appear here the moment the gateway routes a paid request to your node. Start the node from Overview and leave it serving.',
    );
  });

  it.each<[string, unknown]>([
    ['no rate card yet', null],
    // The gateway's answer is passed through unchecked.
    ['an answer that is not a list', { models: PRICING }],
  ])('shows $0.00 and no Earned figures with %s, then prices the same jobs', (_w, pricing) => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(NOON);
    const jobs = [job({ id: 'a' }), job({ id: 'b' })];
    const { rerender } = jobsPage(jobs, pricing as CatalogModel[] | null);
    expect(stats()[1]).toBe('EARNED TODAY (80% SHARE)$0.00');
    expect(rows().map((r) => r[2])).toEqual(['—', '—']);
    rerender(jobs, PRICING);
    expect(stats()[1]).toBe('EARNED TODAY (80% SHARE)$0.000073');
    expect(rows().map((r) => r[2])).toEqual(['$0.000036', '$0.000036']);
  });

  it('keeps two records of one id apart by their start time', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    jobsPage([job({ id: 'j1', ok: null, startedMs: NOON - 1000 }), job({ id: 'j1', startedMs: NOON - 2000 })]);
    expect(rows().map((r) => r[1])).toEqual(['Running', 'Completed']);
    expect(error).not.toHaveBeenCalled();
  });

  it("ticks every second while stopped and drops yesterday's earnings at midnight", async () => {
    vi.useFakeTimers();
    const beforeMidnight = new Date(2026, 6, 14, 23, 59, 58).getTime();
    vi.setSystemTime(beforeMidnight);
    jobsPage([job({ startedMs: beforeMidnight - 30_000 })], PRICING, { phase: 'stopped' });
    expect(stats().slice(1)).toEqual(['EARNED TODAY (80% SHARE)$0.000036', 'LATEST30s ago']);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(stats().slice(1)).toEqual(['EARNED TODAY (80% SHARE)$0.000036', 'LATEST31s ago']);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(stats().slice(1)).toEqual(['EARNED TODAY (80% SHARE)$0.00', 'LATEST33s ago']);
  });
});
