// The one way the page calls the back end: a method of the Desktop proxy
// that the application puts into the page, by name, with typed arguments and
// result.
import type { State } from "./records";

/** The message of every call made outside the application. */
export const OUTSIDE_APP_MESSAGE = "请在桌面应用中运行";

/** Bound methods of Desktop: positional arguments and result. */
export interface DesktopMethods {
  GetState: { args: []; result: State };
  Start: { args: []; result: null };
  Pause: { args: []; result: null };
  OpenShop: { args: []; result: null };
  OpenUsageArticle: { args: []; result: null };
  OpenFeedback: { args: []; result: null };
}

export type MethodName = keyof DesktopMethods;

type ProxyMethod = (...args: unknown[]) => Promise<unknown>;

declare global {
  interface Window {
    /** Put into the page by the application (window or headless server). */
    Desktop?: Record<string, ProxyMethod | undefined>;
  }
}

/** The text of anything a call may fail with, as the user will see it. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/**
 * Calls a bound method of Desktop. Resolves with its result; rejects with an
 * Error whose message is the back end's error text unchanged, or
 * OUTSIDE_APP_MESSAGE at once when the page runs outside the application.
 */
export async function callDesktop<M extends MethodName>(
  method: M,
  ...args: DesktopMethods[M]["args"]
): Promise<DesktopMethods[M]["result"]> {
  const fn = window.Desktop?.[method];
  if (typeof fn !== "function") throw new Error(OUTSIDE_APP_MESSAGE);
  try {
    return (await fn(...args)) as DesktopMethods[M]["result"];
  } catch (error) {
    throw new Error(errorText(error));
  }
}
