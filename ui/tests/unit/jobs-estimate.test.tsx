// The Jobs page redoes its estimates only when their inputs change: a burst of node states
// must not rebuild the rate card's map each time.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CatalogModel } from '../../src/bridge/types';
import * as format from '../../src/format';
import { JobsPage } from '../../src/pages/JobsPage';
import { makeNode } from './fixtures';

vi.mock('../../src/format', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../src/format')>();
  return { ...actual, rateMap: vi.fn(actual.rateMap), earnedToday: vi.fn(actual.earnedToday) };
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const pricing: CatalogModel[] = [
  { id: 'community/qwen', context_length: 1, pricing: { input_per_1m_micro: 48_000, output_per_1m_micro: 120_000 } },
];

describe('JobsPage estimates', () => {
  it('rebuilds the rate map only for a new pricing list, the estimate once per change or tick', async () => {
    vi.useFakeTimers();
    const rateMap = vi.mocked(format.rateMap);
    const earnedToday = vi.mocked(format.earnedToday);
    const jobs = [{ id: 'a', model: 'community/qwen', stream: true, startedMs: Date.now(), endedMs: null, ok: null, inTok: null, outTok: null, error: null }];
    const { rerender } = render(<JobsPage node={makeNode({ jobs })} pricing={pricing} />);
    expect([rateMap.mock.calls.length, earnedToday.mock.calls.length]).toEqual([1, 1]);

    // Same jobs and list in a new node state, e.g. a log line: nothing to redo.
    rerender(<JobsPage node={makeNode({ jobs, logTail: ['x'] })} pricing={pricing} />);
    expect([rateMap.mock.calls.length, earnedToday.mock.calls.length]).toEqual([1, 1]);

    rerender(<JobsPage node={makeNode({ jobs: [...jobs] })} pricing={pricing} />);
    expect([rateMap.mock.calls.length, earnedToday.mock.calls.length]).toEqual([1, 2]);

    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect([rateMap.mock.calls.length, earnedToday.mock.calls.length]).toEqual([1, 3]);

    rerender(<JobsPage node={makeNode({ jobs })} pricing={[...pricing]} />);
    expect(rateMap.mock.calls.length).toBe(2);
  });
});
