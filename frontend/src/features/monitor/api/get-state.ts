import { callDesktop } from "@/lib/desktop";
import type { State } from "@/lib/records";

/** The snapshot shown before the first answer. */
export const INITIAL_STATE: State = {
  items: [],
  running: false,
  phase: "正在载入",
  nextAt: 0,
  barkConfigured: false,
  logs: [],
  alert: null,
};

export function getState(): Promise<State> {
  return callDesktop("GetState");
}
