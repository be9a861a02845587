import type { Bridge, CatalogModel } from '../bridge/types';
import { CONSOLE_ORIGIN } from '../constants';
import { modelName, OPERATOR_SHARE } from '../format';
import { Kv, usdOrDash } from './parts';
import '../styles/info-pages.css';

export interface PricingPageProps {
  bridge: Bridge;
  pricing?: CatalogModel[] | null;
  pricingErr?: string | null;
}

const SPLIT_TEXT =
  'Rates are the live retail prices the gateway charges per 1M tokens — synced from the same catalog the storefront shows. Your share accrues per request and settles in USDC.';

const share = (v: unknown) => (typeof v === 'number' ? v * OPERATOR_SHARE : v);

/** The six cells of a rate-card row; the share is taken of the micro-dollar price, then formatted. */
export function rateCardCells(entry: CatalogModel): string[] {
  const p = entry.pricing;
  const name = typeof entry.id === 'string' ? modelName(entry.id) : '—';
  const ctx = typeof entry.context_length === 'number' ? entry.context_length.toLocaleString() : '—';
  if (!p || typeof p !== 'object') return [name, ctx, '—', '—', '—', '—'];
  return [
    name,
    ctx,
    usdOrDash(p.input_per_1m_micro),
    usdOrDash(p.output_per_1m_micro),
    usdOrDash(share(p.input_per_1m_micro)),
    usdOrDash(share(p.output_per_1m_micro)),
  ];
}

function RateCard({ list }: { list: CatalogModel[] }) {
  return (
    <div className="table-wrap">
      <table className="table rate-card">
        <thead>
          <tr>
            <th>Model</th>
            <th>Context</th>
            <th>Retail In /1M</th>
            <th>Retail Out /1M</th>
            <th>Your Share In /1M</th>
            <th>Your Share Out /1M</th>
          </tr>
        </thead>
        <tbody>
          {list.map((entry, i) => {
            const cells = rateCardCells(entry && typeof entry === 'object' ? entry : ({} as CatalogModel));
            return (
              // A catalog may list one id twice; the position keeps the keys apart.
              <tr key={`${i}\u0000${String(entry?.id)}`}>
                {cells.map((text, c) => (
                  <td key={c} className={c >= 4 ? 'num share' : 'num'}>
                    {text}
                  </td>
                ))}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export function PricingPage({ bridge, pricing, pricingErr }: PricingPageProps) {
  const openCatalog = () => {
    bridge.openExternal(CONSOLE_ORIGIN + '/console/models').catch(() => {});
  };
  let top;
  if (pricingErr != null) {
    top = (
      <div className="notice notice-err">
        <b>RATE CARD UNAVAILABLE</b>
        {pricingErr}
      </div>
    );
  } else if (Array.isArray(pricing)) {
    top = <RateCard list={pricing} />;
  } else {
    top = (
      <div className="card">
        <div className="tiny mono">loading live rate card…</div>
      </div>
    );
  }
  return (
    <>
      {top}
      <div className="card">
        <div className="card-title">HOW THE SPLIT WORKS</div>
        <Kv k="Operator (you)" v="80%" />
        <Kv k="$TAVO burn flywheel" v="10%" />
        <Kv k="Network ops" v="10%" />
        <p className="tiny muted split-text">{SPLIT_TEXT}</p>
        <button type="button" className="link split-link" onClick={openCatalog}>
          FULL CATALOG →
        </button>
      </div>
    </>
  );
}
