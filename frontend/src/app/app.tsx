import { Toast, useToast } from "@/components/ui/toast";
import { PhaseStatus, useStatePolling } from "@/features/monitor";

import "./app.css";

export function App() {
  const { toast, show, dismiss } = useToast();
  const { snapshot } = useStatePolling((message) => show(message, true));

  return (
    <div className="app">
      <div className="title-strip" />
      <header className="app-header">
        <div>
          <h1 className="app-title">
            墨川听潮 <span className="app-year">2026</span>
          </h1>
          <p className="app-subtitle">Apple Store 门店取货监控</p>
        </div>
        <PhaseStatus snapshot={snapshot} />
      </header>
      <Toast toast={toast} onClose={dismiss} />
    </div>
  );
}
