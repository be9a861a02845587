import type { Bridge } from '../bridge/types';
import { CONSOLE_ORIGIN, DOCS_ORIGIN, SOCIAL_HANDLE, SOCIAL_PROFILE_URL } from '../constants';
import { Kv } from './parts';
import '../styles/info-pages.css';

export interface RequestPageProps {
  bridge: Bridge;
}

const REQUEST_TEXT =
  "Want to serve a model that isn't in the community registry yet? Model listings are curated so every node stays routable — ping us with the exact HF repo + GGUF quant you'd run and the hardware you have.";

export function RequestPage({ bridge }: RequestPageProps) {
  // Fire and forget: a link that cannot be opened shows nothing.
  const open = (url: string) => () => {
    bridge.openExternal(url).catch(() => {});
  };
  return (
    <>
      <div className="card request-card">
        <div className="card-title">REQUEST A MODEL</div>
        <p className="request-text">{REQUEST_TEXT}</p>
        <div className="row request-actions">
          <button type="button" className="btn btn-sm" onClick={open(SOCIAL_PROFILE_URL)}>
            DM {SOCIAL_HANDLE}
          </button>
          <button type="button" className="btn btn-ghost btn-sm" onClick={open(DOCS_ORIGIN + '/compute')}>
            COMPUTE DOCS
          </button>
        </div>
      </div>
      <div className="card request-card">
        <div className="card-title">GET HELP</div>
        <Kv k="Node won't register" v="check the bond (100k $TAVO) + Overview log" />
        <Kv k="No jobs arriving" v="normal at low volume — watch the grid" />
        <Kv k="Everything else" v="docs → then DM with your node id" />
        <button type="button" className="link request-guide" onClick={open(CONSOLE_ORIGIN + '/console/provide')}>
          PROVIDE-A-NODE GUIDE →
        </button>
      </div>
    </>
  );
}
