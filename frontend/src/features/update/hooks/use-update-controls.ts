import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import type { ShowToast } from "@/components/ui/toast";
import { callDesktop, errorText } from "@/lib/desktop";
import type { AppInfo, UpdateInfo } from "@/lib/records";

export interface UpdateControls {
  appInfo: AppInfo;
  updateInfo: UpdateInfo | null;
  checking: boolean;
  installing: boolean;
  /** The dialog is shown: open flag set and an update available. */
  dialogShown: boolean;
  /** The title strip's click: opens the dialog for a known update, else checks aloud. */
  pressButton: () => void;
  closeDialog: () => void;
  install: () => void;
  openDownloads: () => void;
}

const EMPTY_APP_INFO: AppInfo = { platform: "", version: "", repository: "" };

/**
 * The page's part of self-update. On mount it asks for the application info
 * and makes a quiet update check; call it in the page after the state poll
 * starts and before the catalog loads, so the calls go out in that order.
 */
export function useUpdateControls(show: ShowToast): UpdateControls {
  const [appInfo, setAppInfo] = useState<AppInfo>(EMPTY_APP_INFO);
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  // Checked and set before any await, so two clicks in one tick run one check.
  const checkRunning = useRef(false);
  const toast = useRef(show);
  useEffect(() => {
    toast.current = show;
  });

  const check = useCallback(async (loud: boolean) => {
    if (checkRunning.current) return;
    checkRunning.current = true;
    setChecking(true);
    try {
      const info = await callDesktop("CheckForUpdates");
      setUpdateInfo(info);
      if (info.available) setDialogOpen(true);
      else if (loud) toast.current(`当前 v${info.currentVersion} 已是最新版本`);
    } catch (error) {
      if (loud) toast.current(errorText(error), true);
    } finally {
      checkRunning.current = false;
      setChecking(false);
    }
  }, []);

  // Before the first paint, like the page's other start-up calls.
  useLayoutEffect(() => {
    callDesktop("GetAppInfo").then(setAppInfo, () => {
      // The version simply stays empty.
    });
    void check(false);
  }, [check]);

  const available = updateInfo?.available === true;

  const pressButton = useCallback(() => {
    if (checkRunning.current) return;
    if (available) setDialogOpen(true);
    else void check(true);
  }, [available, check]);

  const closeDialog = useCallback(() => {
    if (!installing) setDialogOpen(false);
  }, [installing]);

  const install = useCallback(() => {
    if (installing) return;
    setInstalling(true);
    // Not through the action runner: the page stays usable, and a success
    // ends with the application quitting.
    callDesktop("InstallUpdate").catch((error: unknown) => {
      setInstalling(false);
      toast.current(errorText(error), true);
    });
  }, [installing]);

  const openDownloads = useCallback(() => {
    callDesktop("OpenDownloads").catch((error: unknown) => toast.current(errorText(error), true));
  }, []);

  return {
    appInfo,
    updateInfo,
    checking,
    installing,
    dialogShown: dialogOpen && available,
    pressButton,
    closeDialog,
    install,
    openDownloads,
  };
}
