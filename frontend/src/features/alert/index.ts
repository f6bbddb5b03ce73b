export { AlertCenter } from "./alert-center";
export { StockAlertDialog, type StockAlertActions } from "./stock-alert-dialog";
export { useAlertRinging, alertKey, startRinging, RING_INTERVAL_MS } from "./ringing";
export { playChime, soundFailureText, setAudioOutputFactory } from "./chime";
export { useChimePlayer } from "./use-chime-player";
