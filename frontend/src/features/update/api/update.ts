// The back end's methods behind the update controls.
import { callDesktop } from "@/lib/desktop";
import type { AppInfo, Preferences, UpdateInfo } from "@/lib/records";

export function getAppInfo(): Promise<AppInfo> {
  return callDesktop("GetAppInfo");
}

/** The preferences the quiet check at start obeys. */
export function getPreferences(): Promise<Preferences> {
  return callDesktop("GetPreferences");
}

export function checkForUpdates(): Promise<UpdateInfo> {
  return callDesktop("CheckForUpdates");
}

/** Puts `version` off: the quiet check opens the dialog only for a newer one. */
export function skipVersion(version: string): Promise<Preferences> {
  return callDesktop("SetPreference", "skippedVersion", version);
}

/** Downloads, checks and installs the update; a success ends with the application quitting. */
export function installUpdate(): Promise<null> {
  return callDesktop("InstallUpdate");
}

/** Opens the release's download page. */
export function openDownloads(): Promise<null> {
  return callDesktop("OpenDownloads");
}
