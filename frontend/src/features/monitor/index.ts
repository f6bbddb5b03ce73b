export { MonitorPanel } from "./components/monitor-panel";
export { StartPauseButton } from "./components/start-pause-button";
export { CLOCK_INTERVAL_MS, useClock } from "./hooks/use-clock";
export { POLL_INTERVAL_MS, useStatePolling } from "./hooks/use-state-polling";
export { countItems, phaseLine, secondsUntil, statusView } from "./lib/status";
