import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CatalogModel, JobRecord } from '../../src/bridge/types';
import {
  copyToClipboard,
  earnedToday,
  formatAgo,
  formatCount,
  formatDateTime,
  formatUptime,
  formatUsd,
  jobEarnings,
  modelName,
  rateMap,
  shortenMiddle,
} from '../../src/format';

describe('formatUsd', () => {
  it.each([
    [0, '$0.00'],
    [1, '$0.000001'],
    [9_999, '$0.009999'],
    [10_000, '$0.0100'],
    [999_999, '$1.0000'], // four decimals chosen before rounding
    [1_000_000, '$1.00'],
    [1_125_000, '$1.13'], // exact half goes up
    [1_264_500, '$1.26'],
    [1_234_567_890, '$1234.57'], // no thousands separator
    [36.48, '$0.000036'],
    [5, '$0.000005'],
    [31_250, '$0.0313'], // 1/32 is an exact half at four decimals
    [0.5, '$0.000000'], // the double of 5e-7 lies just below the half
    [12_345, '$0.0123'],
  ])('%s micro-dollars → %s', (micro, text) => {
    expect(formatUsd(micro)).toBe(text);
  });
});

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [-0, '-0'],
    [7, '7'],
    [999, '999'],
    [999.5, '1,000'],
    [2.6, '3'],
    [1_000, '1,000'],
    [9_999, '9,999'],
    [10_000, '10.0k'],
    [24_050, '24.1k'],
    [88_120, '88.1k'],
    [999_999, '1000.0k'], // unit chosen before rounding
    [1_000_000, '1.0M'],
    [2_500_000, '2.5M'],
  ])('%s → %s', (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe('shortenMiddle', () => {
  it.each([
    ['abcdefghijk', 6, 4, 'abcdefghijk'],
    ['abcdefghijkl', 6, 4, 'abcdef…ijkl'],
    ['n_mock1234abcd5678', 6, 4, 'n_mock…5678'],
    ['n_mock1234abcd5678', 8, 4, 'n_mock12…5678'],
    ['5hJ9sigsigsigsigsigsigXyZ123', 6, 6, '5hJ9si…XyZ123'],
    ['', 6, 4, ''],
  ])('%s (%i, %i) → %s', (s, head, tail, out) => {
    expect(shortenMiddle(s, head, tail)).toBe(out);
  });

  it('defaults to 6 and 4', () => {
    expect(shortenMiddle('7NodeMockWa11etPubkeyBase58Examp1eXXXXXXXXXX')).toBe('7NodeM…XXXX');
  });
});

describe('formatUptime', () => {
  const start = 1_700_000_000_000;
  it.each([
    [59_900, '59s'],
    [60_000, '1m 0s'],
    [3_599_000, '59m 59s'],
    [3_600_000, '1h 0m'],
    [25 * 3_600_000, '25h 0m'],
    [-5_000, '0s'], // start in the future
    [0, '0s'],
  ])('%i ms → %s', (elapsed, text) => {
    expect(formatUptime(start, start + elapsed)).toBe(text);
  });
});

describe('formatAgo', () => {
  const t = 1_700_000_000_000;
  const hour = 3_600_000;
  // Both sides of every bound: whole seconds, 60 s, 60 min, 24 h, and whole days after it.
  it.each([
    [-1_000, '0s ago'],
    [-1, '0s ago'],
    [0, '0s ago'],
    [999, '0s ago'],
    [1_000, '1s ago'],
    [59_000, '59s ago'],
    [59_999, '59s ago'],
    [60_000, '1m ago'],
    [3_599_999, '59m ago'],
    [hour, '1h ago'],
    [(23 * 60 + 59) * 60_000, '23h ago'],
    [24 * hour - 1, '23h ago'],
    [24 * hour, '1d ago'],
    [48 * hour - 1, '1d ago'],
    [48 * hour, '2d ago'],
    [1_000 * 24 * hour, '1000d ago'],
  ])('%i ms → %s', (elapsed, text) => {
    expect(formatAgo(t, t + elapsed)).toBe(text);
  });
});

describe('formatDateTime', () => {
  it.each([
    // the tests run in America/New_York
    [Date.UTC(2026, 6, 14, 2, 0, 0), /^7\/13\/2026, 10:00:00\s(PM)$/u],
    [Date.UTC(2026, 0, 5, 17, 4, 9), /^1\/5\/2026, 12:04:09\s(PM)$/u],
    [Date.UTC(2026, 0, 5, 5, 4, 9), /^1\/5\/2026, 12:04:09\s(AM)$/u],
  ])('%i → local en-US text', (ms, re) => {
    expect(formatDateTime(ms)).toMatch(re);
  });
});

describe('modelName', () => {
  it.each([
    ['community/phi-4', 'phi-4'],
    ['qwen/qwen2.5-coder-14b', 'qwen/qwen2.5-coder-14b'],
    ['phi-4', 'phi-4'],
    ['xcommunity/phi-4', 'xcommunity/phi-4'],
  ])('%s → %s', (id, name) => {
    expect(modelName(id)).toBe(name);
  });
});

const catalog = [
  { id: 'community/a', context_length: 1, pricing: { input_per_1m_micro: 48_000, output_per_1m_micro: 120_000 } },
  { id: 'community/free', context_length: 1, pricing: null },
  { id: 'community/b', context_length: 1, pricing: { input_per_1m_micro: 1, output_per_1m_micro: 2 } },
  { id: 'community/b', context_length: 1, pricing: { input_per_1m_micro: 3, output_per_1m_micro: 4 } },
];

describe('rateMap', () => {
  it('keeps priced entries, the later of two with one id, and nothing inherited', () => {
    const rates = rateMap(catalog);
    expect({ ...rates }).toEqual({
      'community/a': { inMicro: 48_000, outMicro: 120_000 },
      'community/b': { inMicro: 3, outMicro: 4 },
    });
    expect('constructor' in rates).toBe(false);
  });
});

function job(over: Partial<JobRecord> = {}): JobRecord {
  return {
    id: 'j',
    model: 'community/a',
    stream: true,
    startedMs: 0,
    endedMs: 1,
    ok: true,
    inTok: 200,
    outTok: 300,
    error: null,
    ...over,
  };
}

describe('jobEarnings', () => {
  const rates = rateMap(catalog);
  it('prices a completed job at the operator share, unrounded', () => {
    const e = jobEarnings(job(), rates);
    expect(e).toBeCloseTo(36.48, 10);
    expect(formatUsd(e!)).toBe('$0.000036');
  });

  it.each([
    ['running', { ok: null }],
    ['failed', { ok: false }],
    ['without input tokens', { inTok: null }],
    ['without output tokens', { outTok: null }],
    ['without model', { model: null }],
    ['with an empty model', { model: '' }],
    ['of an unpriced model', { model: 'community/free' }],
    ['of a model not in the catalog', { model: 'community/zzz' }],
    ['of a model named like an object key', { model: 'constructor' }],
    ['whose id differs in prefix', { model: 'a' }],
  ])('is null for a job %s', (_what, over) => {
    expect(jobEarnings(job(over as Partial<JobRecord>), rates)).toBeNull();
  });
});

describe('a catalog price without its two numbers', () => {
  it.each<[string, unknown]>([
    ['an empty price object', {}],
    ['a missing output price', { input_per_1m_micro: 48_000 }],
    ['prices as text', { input_per_1m_micro: '48000', output_per_1m_micro: '120000' }],
    ['a price that is not an object', 'free'],
  ])('counts as no price with %s, so no job is priced at NaN', (_what, pricing) => {
    const rates = rateMap([{ id: 'community/a', context_length: 1, pricing } as unknown as CatalogModel]);
    expect({ ...rates }).toEqual({});
    expect(jobEarnings(job(), rates)).toBeNull();
    expect(formatUsd(earnedToday([job({ startedMs: Date.now() })], rates, new Date()))).toBe('$0.00');
  });
});

describe('earnedToday', () => {
  const now = new Date(2026, 2, 9, 15, 30); // local time, the day after a DST change
  const midnight = new Date(2026, 2, 9).getTime();
  const rates = rateMap(catalog);

  it('sums estimates of jobs since local midnight only', () => {
    const jobs = [
      job({ startedMs: midnight }),
      job({ startedMs: midnight + 3_600_000 }),
      job({ startedMs: midnight - 1 }), // one millisecond before midnight
      job({ startedMs: midnight + 5, ok: false }),
    ];
    expect(earnedToday(jobs, rates, now)).toBeCloseTo(2 * 36.48, 10);
  });

  it.each([
    ['no pricing list yet', [job({ startedMs: midnight + 1 })], rateMap([])],
    ['no job since midnight', [job({ startedMs: midnight - 1 })], rates],
    ['no jobs at all', [], rates],
  ])('is 0 with %s and shows as $0.00', (_what, jobs, r) => {
    expect(earnedToday(jobs, r, now)).toBe(0);
    expect(formatUsd(earnedToday(jobs, r, now))).toBe('$0.00');
  });
});

describe('copyToClipboard', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  function stubClipboard(writeText: ((t: string) => Promise<void>) | undefined) {
    vi.stubGlobal('navigator', { ...navigator, clipboard: writeText ? { writeText } : undefined });
  }

  it('answers true when the clipboard interface takes the text', async () => {
    const writeText = vi.fn(async () => {});
    stubClipboard(writeText);
    expect(await copyToClipboard('abc')).toBe(true);
    expect(writeText).toHaveBeenCalledWith('abc');
  });

  it.each([
    ['is refused', async () => Promise.reject(new Error('denied'))],
    ['is missing', undefined],
  ])('falls back to the copy command when the clipboard interface %s', async (_w, writeText) => {
    stubClipboard(writeText);
    let copied: string | null = null;
    document.execCommand = vi.fn(() => {
      const area = document.querySelector('textarea')!;
      copied = area.value.slice(area.selectionStart, area.selectionEnd);
      return true;
    });
    expect(await copyToClipboard('xyz')).toBe(true);
    expect(copied).toBe('xyz');
    expect(document.querySelector('textarea')).toBeNull(); // removed again
  });

  it.each([
    ['fails', () => false, false],
    ['throws', () => { throw new Error('no'); }, false],
  ])('answers false when the copy command %s, leaving no text area', async (_w, impl, result) => {
    stubClipboard(undefined);
    document.execCommand = vi.fn(impl as () => boolean);
    expect(await copyToClipboard('xyz')).toBe(result);
    expect(document.querySelector('textarea')).toBeNull();
  });
});
