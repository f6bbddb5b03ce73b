import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import type { ShowToast } from "@/components/ui/toast";
import { errorText } from "@/lib/desktop";
import type { AppInfo, Preferences, UpdateInfo } from "@/lib/records";

import {
  checkForUpdates,
  getAppInfo,
  getPreferences,
  installUpdate,
  openDownloads as openDownloadPage,
  skipVersion,
} from "../api/update";
import { compareVersions } from "../version-order";

export interface UpdateControls {
  appInfo: AppInfo;
  updateInfo: UpdateInfo | null;
  checking: boolean;
  installing: boolean;
  /** The build carries the release check; without it there are no update controls. */
  enabled: boolean;
  /** The dialog is shown: open flag set and an update available. */
  dialogShown: boolean;
  /** The title strip's click: opens the dialog for a known update, else checks aloud. */
  pressButton: () => void;
  /** 稍后更新: closes the dialog and puts this version off for the quiet check at start. */
  closeDialog: () => void;
  install: () => void;
  openDownloads: () => void;
}

const EMPTY_APP_INFO: AppInfo = { platform: "", version: "", repository: "", updateCheck: true };

/** The preferences the quiet check obeys; the defaults when they cannot be read. */
async function startUpPreferences(): Promise<Preferences | null> {
  try {
    return await getPreferences();
  } catch {
    return null;
  }
}

/**
 * The page's part of self-update. On mount it asks for the application info
 * and the preferences, then makes a quiet update check unless the user
 * switched it off (a build without the release check answers it at once,
 * without asking anyone); the quiet check opens the dialog only for a
 * version newer than the one put off with 稍后更新. Call it in the page
 * after the state poll starts and before the catalog loads.
 */
export function useUpdateControls(show: ShowToast): UpdateControls {
  const [appInfo, setAppInfo] = useState<AppInfo>(EMPTY_APP_INFO);
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  // Checked and set before any await, so two clicks in one tick run one check.
  const checkRunning = useRef(false);
  const skipped = useRef("");
  const toast = useRef(show);
  useEffect(() => {
    toast.current = show;
  });

  const check = useCallback(async (loud: boolean) => {
    if (checkRunning.current) return;
    checkRunning.current = true;
    setChecking(true);
    try {
      const info = await checkForUpdates();
      setUpdateInfo(info);
      if (info.available && (loud || compareVersions(info.latestVersion, skipped.current) > 0)) setDialogOpen(true);
      else if (loud && !info.available) toast.current(`当前 v${info.currentVersion} 已是最新版本`);
    } catch (error) {
      if (loud) toast.current(errorText(error), true);
    } finally {
      checkRunning.current = false;
      setChecking(false);
    }
  }, []);

  // Before the first paint, like the page's other start-up calls.
  useLayoutEffect(() => {
    let live = true;
    getAppInfo().then(
      (app) => live && setAppInfo(app),
      () => {
        // The version simply stays empty.
      },
    );
    void startUpPreferences().then((prefs) => {
      if (!live) return;
      skipped.current = prefs?.skippedVersion ?? "";
      if (prefs?.checkUpdates !== false) void check(false);
    });
    return () => {
      live = false;
    };
  }, [check]);

  const available = updateInfo?.available === true;

  const pressButton = useCallback(() => {
    if (checkRunning.current) return;
    if (available) setDialogOpen(true);
    else void check(true);
  }, [available, check]);

  const offered = updateInfo?.available ? updateInfo.latestVersion : "";
  const closeDialog = useCallback(() => {
    if (installing) return;
    setDialogOpen(false);
    if (!offered || offered === skipped.current) return;
    skipped.current = offered;
    skipVersion(offered).catch((error: unknown) => toast.current(errorText(error), true));
  }, [installing, offered]);

  const install = useCallback(() => {
    if (installing) return;
    setInstalling(true);
    // Not through the action runner: the page stays usable, and a success
    // ends with the application quitting.
    installUpdate().catch((error: unknown) => {
      setInstalling(false);
      toast.current(errorText(error), true);
    });
  }, [installing]);

  const openDownloads = useCallback(() => {
    openDownloadPage().catch((error: unknown) => toast.current(errorText(error), true));
  }, []);

  return {
    appInfo,
    updateInfo,
    checking,
    installing,
    enabled: appInfo.updateCheck !== false,
    dialogShown: dialogOpen && available,
    pressButton,
    closeDialog,
    install,
    openDownloads,
  };
}
