// The back end's methods behind the settings dialog: the preferences and the
// 1.x import.
import { callDesktop, type DesktopMethods } from "@/lib/desktop";
import type { AppInfo, Preferences } from "@/lib/records";

export function getPreferences(): Promise<Preferences> {
  return callDesktop("GetPreferences");
}

/** One preference by its key; the preferences after the change. */
export function setPreference(...args: DesktopMethods["SetPreference"]["args"]): Promise<Preferences> {
  return callDesktop("SetPreference", ...args);
}

export function getAppInfo(): Promise<AppInfo> {
  return callDesktop("GetAppInfo");
}

/**
 * What the import did to the Bark address: the import always puts the
 * file's address in place of the current one, an empty one included.
 */
export type BarkChange = "unchanged" | "set" | "replaced" | "cleared";

export interface LegacyImport {
  /** Targets added (0 when every one was in the list already). */
  added: number;
  bark: BarkChange;
}

function barkChange(before: boolean, after: boolean): BarkChange {
  if (before && after) return "replaced";
  if (before) return "cleared";
  return after ? "set" : "unchanged";
}

/**
 * Asks the back end to import a 1.x settings document (it shows the file
 * chooser itself). Null when the user closed the chooser without a file.
 * The page only knows whether a Bark address is set, never the address, so
 * the state is read before and after to tell what became of it.
 */
export async function importLegacy(): Promise<LegacyImport | null> {
  const before = await callDesktop("GetState");
  const added = await callDesktop("ImportLegacy");
  if (added === null) return null;
  const after = await callDesktop("GetState");
  return { added, bark: barkChange(before.barkConfigured, after.barkConfigured) };
}
