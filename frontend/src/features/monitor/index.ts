export { PhaseStatus } from "./components/phase-status";
export { useStatePolling, POLL_INTERVAL_MS } from "./hooks/use-state-polling";
