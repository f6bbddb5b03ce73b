import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { ToastProvider, useShowToast } from "@/components/ui/toast";
import { AlertCenter, useChimePlayer } from "@/features/alert";
import { SelectionPanel, useCatalog } from "@/features/catalog";
import { MonitorPanel, StartPauseButton, useStatePolling } from "@/features/monitor";
import { ShopRack } from "@/features/shop";
import { UpdateButton, UpdateDialog, useUpdateControls } from "@/features/update";
import { Reminder } from "@/features/reminder";
import { ActionRunnerProvider, useActionRunnerState } from "@/lib/action-runner";
import { errorText } from "@/lib/desktop";

import { AppHeader, type HeaderDialog } from "./components/app-header";
import { LoadingCover } from "./components/loading-cover";
import { deferredModule, preloadWhenIdle, useDeferredModule } from "./deferred";

import "./app.css";

/** The dialogs the page opens by the user's choice (the stock alert opens from the snapshot). */
export type DialogName = HeaderDialog | "reminder";

const statistics = deferredModule(() => import("@/features/statistics"));
const guide = deferredModule(() => import("@/features/guide"));
const settings = deferredModule(() => import("@/features/settings"));

export function App() {
  return (
    <ToastProvider>
      <MainWindow />
    </ToastProvider>
  );
}

function MainWindow() {
  const show = useShowToast();
  const showError = useCallback((message: string) => show(message, true), [show]);
  const { snapshot, refresh, lost } = useStatePolling(showError);
  // After the poll starts and before the catalog loads: app info and the quiet update check.
  const update = useUpdateControls(show);
  const runner = useActionRunnerState({ refresh, onError: showError });
  const catalog = useCatalog(show, runner);
  const [dialog, setDialog] = useState<DialogName | null>(null);
  const locked = runner.busy || snapshot.running;
  const closeDialog = useCallback(() => setDialog(null), []);
  const playTestChime = useChimePlayer();
  const openReminder = useCallback(() => setDialog("reminder"), []);
  const startButton = useMemo(() => <StartPauseButton snapshot={snapshot} />, [snapshot]);
  // The start-up work is done once the first catalog is on screen.
  const [started, setStarted] = useState(false);
  if (!started && !catalog.loading) setStarted(true);
  // Parts that do not read the snapshot keep their element between polls, so
  // a poll redraws only what shows the monitor state. The rack prepares its
  // codes after start-up, out of the way of the first catalog.
  const shopRack = useMemo(() => <ShopRack prepare={started} />, [started]);

  // The dialogs' scripts arrive a second after the first catalog is on screen,
  // or at once when one is opened before.
  const stopPreload = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (started && !stopPreload.current) stopPreload.current = preloadWhenIdle([statistics, guide, settings]);
  }, [started]);
  useEffect(() => () => stopPreload.current?.(), []);
  // A dialog whose script cannot be loaded says why and stays closed.
  const dialogFailed = useCallback(
    (error: unknown) => {
      setDialog(null);
      showError(errorText(error));
    },
    [showError],
  );
  const Statistics = useDeferredModule(statistics, dialog === "statistics", dialogFailed)?.StatisticsDialog;
  const Guide = useDeferredModule(guide, dialog === "guide", dialogFailed)?.GuideDialog;
  const Settings = useDeferredModule(settings, dialog === "settings", dialogFailed)?.SettingsDialog;

  return (
    <ActionRunnerProvider runner={runner}>
      <div className="app">
        <div className="title-strip" data-drag-region="">
          <div className="title-strip-end">
            <UpdateButton controls={update} />
          </div>
        </div>
        {lost && (
          <p className="connection-lost" role="alert">
            与听潮后台的连接已断开，页面上的状态可能已过时；正在尝试重新连接…
          </p>
        )}
        <AppHeader onOpen={setDialog} />
        <main className="workspace">
          <SelectionPanel model={catalog} locked={locked} startButton={startButton} />
          <MonitorPanel snapshot={snapshot} locked={locked} onOpenReminder={openReminder} />
        </main>
        <div className="rack-slot">{shopRack}</div>
      </div>
      <div className="dialog-layer">
        {/* Dialogs mount here: the stock alert (from snapshot.alert) and the
            one named by `dialog`, closed with setDialog(null). */}
        <Reminder
          open={dialog === "reminder"}
          onClose={closeDialog}
          barkConfigured={snapshot.barkConfigured}
          onTestChime={playTestChime}
        />
        {Statistics && <Statistics open onClose={closeDialog} />}
        {Guide && <Guide open onClose={closeDialog} />}
        <UpdateDialog controls={update} />
        {Settings && <Settings open onClose={closeDialog} locked={locked} />}
        <AlertCenter alert={snapshot.alert} />
      </div>
      {catalog.loading && <LoadingCover />}
    </ActionRunnerProvider>
  );
}
