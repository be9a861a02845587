// Formatting of money, counts, ids and times, and the local earnings estimates.
import type { CatalogModel, JobRecord, ModelPricing } from './bridge/types';

/** The operator's part of the retail price. */
export const OPERATOR_SHARE = 0.8;

export interface Rate {
  inMicro: number;
  outMicro: number;
}
export type RateMap = Record<string, Rate>;

// toFixed rounds the exact binary value of the double, and a tie goes to the larger
// candidate: for the non-negative amounts we show, that is half away from zero.
function fixed(v: number, decimals: number): string {
  return v.toFixed(decimals);
}

export function formatUsd(micro: number): string {
  const v = micro / 1_000_000;
  if (v === 0) return '$0.00';
  if (v >= 1) return '$' + fixed(v, 2);
  if (v >= 0.01) return '$' + fixed(v, 4);
  return '$' + fixed(v, 6);
}

// The formatters are made on first use: the engine's first Intl object loads its locale data,
// several milliseconds that the start-up would otherwise pay while evaluating the script.
let enUsCount: Intl.NumberFormat | null = null;

export function formatCount(n: number): string {
  if (n >= 1_000_000) return fixed(n / 1_000_000, 1) + 'M';
  if (n >= 10_000) return fixed(n / 1_000, 1) + 'k';
  // A whole count below 1,000 has no separator: its digits are its en-US form.
  if (Number.isInteger(n) && n < 1000 && (n > 0 || Object.is(n, 0))) return String(n);
  enUsCount ??= new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });
  return enUsCount.format(n);
}

export function shortenMiddle(s: string, head = 6, tail = 4): string {
  const chars = Array.from(s);
  if (chars.length <= head + tail + 1) return s;
  return chars.slice(0, head).join('') + '…' + chars.slice(chars.length - tail).join('');
}

function elapsedSeconds(from: number, to: number): number {
  return Math.max(0, Math.floor((to - from) / 1000));
}

export function formatUptime(startMs: number, nowMs: number): string {
  const s = elapsedSeconds(startMs, nowMs);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s % 60}s`;
  return `${s}s`;
}

export function formatAgo(tMs: number, nowMs: number): string {
  const s = elapsedSeconds(tMs, nowMs);
  if (s < 60) return `${s}s ago`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${Math.floor(h / 24)}d ago`;
}

let dateTime: Intl.DateTimeFormat | null = null;

export function formatDateTime(ms: number): string {
  dateTime ??= new Intl.DateTimeFormat('en-US', {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
    second: '2-digit',
    hour12: true,
  });
  return dateTime.format(new Date(ms));
}

const COMMUNITY_PREFIX = 'community/';

export function modelName(wireId: string): string {
  return wireId.startsWith(COMMUNITY_PREFIX) ? wireId.slice(COMMUNITY_PREFIX.length) : wireId;
}

/** Whether the text reached the clipboard; callers show their copied mark only on true. */
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Denied or unavailable: fall back to the copy command below.
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    try {
      area.select();
      return document.execCommand('copy');
    } finally {
      area.remove();
    }
  } catch {
    return false;
  }
}

/**
 * The two prices of a catalog entry, or null when it has none. The catalog comes from the gateway
 * unchecked: a price object without its two numbers counts as no price, so that no "$NaN" shows.
 */
export function priceRate(pricing: ModelPricing | null | undefined): Rate | null {
  if (!pricing || typeof pricing !== 'object') return null;
  const inMicro = pricing.input_per_1m_micro;
  const outMicro = pricing.output_per_1m_micro;
  return Number.isFinite(inMicro) && Number.isFinite(outMicro) ? { inMicro, outMicro } : null;
}

export function rateMap(catalog: CatalogModel[]): RateMap {
  // No prototype: a model id such as "constructor" must not find an inherited entry.
  const map: RateMap = Object.create(null);
  // The list comes from the gateway unchecked: anything but an array prices nothing.
  if (!Array.isArray(catalog)) return map;
  for (const entry of catalog) {
    const rate = priceRate(entry?.pricing);
    if (rate) map[entry.id] = rate;
  }
  return map;
}

/** Operator's estimated earnings of one finished job, in micro-dollars, or null. */
export function jobEarnings(job: JobRecord, rates: RateMap): number | null {
  if (job.ok !== true || job.inTok == null || job.outTok == null) return null;
  if (typeof job.model !== 'string' || job.model === '') return null;
  if (!Object.hasOwn(rates, job.model)) return null;
  const rate = rates[job.model];
  return ((job.inTok * rate.inMicro + job.outTok * rate.outMicro) / 1_000_000) * OPERATOR_SHARE;
}

/** Sum of the estimates of jobs started since local midnight of `now`. */
export function earnedToday(jobs: JobRecord[], rates: RateMap, now: Date): number {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  let sum = 0;
  for (const job of jobs) {
    if (job.startedMs < midnight) continue;
    const e = jobEarnings(job, rates);
    if (e !== null) sum += e;
  }
  return sum;
}
