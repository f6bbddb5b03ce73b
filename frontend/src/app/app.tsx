import { useCallback, useState } from "react";

import { ToastProvider, useShowToast } from "@/components/ui/toast";
import { SelectionPanel, useCatalog } from "@/features/catalog";
import { MonitorPanel, StartPauseButton, useStatePolling } from "@/features/monitor";
import { ActionRunnerProvider, useActionRunnerState } from "@/lib/action-runner";

import { AppHeader, type HeaderDialog } from "./components/app-header";
import { LoadingCover } from "./components/loading-cover";

import "./app.css";

/** The dialogs the page opens by the user's choice (the stock alert opens from the snapshot). */
export type DialogName = HeaderDialog | "reminder";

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
  const { snapshot, refresh } = useStatePolling(showError);
  const runner = useActionRunnerState({ refresh, onError: showError });
  const catalog = useCatalog(show, runner);
  const [dialog, setDialog] = useState<DialogName | null>(null);
  const locked = runner.busy || snapshot.running;
  // Read by the dialogs when they mount below.
  void dialog;

  return (
    <ActionRunnerProvider runner={runner}>
      <div className="app">
        <div className="title-strip" data-drag-region="">
          <div className="title-strip-end">{/* The update button mounts here. */}</div>
        </div>
        <AppHeader onOpen={setDialog} />
        <main className="workspace">
          <SelectionPanel model={catalog} locked={locked} startButton={<StartPauseButton snapshot={snapshot} />} />
          <MonitorPanel snapshot={snapshot} locked={locked} onOpenReminder={() => setDialog("reminder")} />
        </main>
        <div className="rack-slot">{/* The shop rack mounts here, under the workspace. */}</div>
      </div>
      <div className="dialog-layer">
        {/* Dialogs mount here: the stock alert (from snapshot.alert) and the
            one named by `dialog`, closed with setDialog(null). */}
      </div>
      {catalog.loading && <LoadingCover />}
    </ActionRunnerProvider>
  );
}
