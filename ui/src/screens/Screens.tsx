export function ErrorScreen({ text }: { text: string }) {
  return (
    <div className="app">
      <div className="scroll">
        <div className="notice notice-err" role="alert">
          <b>APP ERROR</b>
          {text}
        </div>
      </div>
    </div>
  );
}

export function Splash() {
  return (
    <div className="app">
      <div className="scroll splash">
        <div className="wordmark">
          TAVO<span className="small">NODE</span>
        </div>
      </div>
    </div>
  );
}
