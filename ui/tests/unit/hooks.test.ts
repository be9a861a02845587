import { describe, expect, it } from 'vitest';
import type { JobRecord, NodeState } from '../../src/bridge/types';
import { keepUnchangedParts } from '../../src/hooks';
import { makeNode } from './fixtures';

const job = (id: string, over: Partial<JobRecord> = {}): JobRecord => ({
  id,
  model: 'm',
  stream: true,
  startedMs: 1,
  endedMs: 2,
  ok: true,
  inTok: 3,
  outTok: 4,
  error: null,
  ...over,
});

// Each payload arrives freshly parsed: equal values, never the same objects.
const parsed = (s: NodeState): NodeState => JSON.parse(JSON.stringify(s));

describe('keepUnchangedParts', () => {
  const last = makeNode({
    phase: 'online',
    logTail: ['a', 'b'],
    jobs: [job('j1'), job('j2', { ok: null, endedMs: null })],
    download: { file: 'f', pct: 5 },
    lastError: { code: 'c', message: 'm' },
  });

  it('keeps the last state itself when nothing changed', () => {
    expect(keepUnchangedParts(last, parsed(last))).toBe(last);
    expect(keepUnchangedParts(null, last)).toBe(last);
  });

  it.each<[string, Partial<NodeState>, (keyof NodeState)[]]>([
    ['a new log line', { logTail: ['b', 'c'] }, ['logTail']],
    ['a finished job', { jobs: [job('j1'), job('j2')] }, ['jobs']],
    ['a new job', { jobs: [job('j1'), job('j2', { ok: null, endedMs: null }), job('j3')] }, ['jobs']],
    ['a download step', { download: { file: 'f', pct: 6 } }, ['download']],
    ['the error cleared', { lastError: null }, ['lastError']],
    ['the session count', { sessionRequests: 1 }, []],
  ])('on %s takes the new value of only the parts that changed', (_, change, changed) => {
    const next = parsed({ ...last, ...change });
    const got = keepUnchangedParts(last, next);
    expect(got).toEqual(next);
    for (const part of ['logTail', 'jobs', 'download', 'lastError'] as const) {
      if (changed.includes(part)) expect(got[part]).not.toBe(last[part]);
      else expect(got[part]).toBe(last[part]);
    }
  });

  it('keeps the unchanged job records of a changed list', () => {
    const got = keepUnchangedParts(last, parsed({ ...last, jobs: [job('j1'), job('j2'), job('j3')] }));
    expect(got.jobs[0]).toBe(last.jobs[0]);
    expect(got.jobs[1]).toEqual(job('j2'));
    expect(got.jobs.map((j) => j.id)).toEqual(['j1', 'j2', 'j3']);
    // A record is found by its id where the list moved.
    const moved = keepUnchangedParts(last, parsed({ ...last, jobs: [job('j0'), ...last.jobs] }));
    expect(moved.jobs[1]).toBe(last.jobs[0]);
    expect(moved.jobs[2]).toBe(last.jobs[1]);
  });
});
