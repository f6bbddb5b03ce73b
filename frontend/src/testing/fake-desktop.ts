import { vi } from "vitest";

import type { DesktopMethods, MethodName } from "@/lib/desktop";
import type { State } from "@/lib/records";

type Handler<M extends MethodName> = (
  ...args: DesktopMethods[M]["args"]
) => DesktopMethods[M]["result"] | Promise<DesktopMethods[M]["result"]>;

export type FakeHandlers = { [M in MethodName]?: Handler<M> };

/**
 * Installs a Desktop proxy in the page whose methods run the given handlers;
 * a method without one fails the way the back end fails an unknown method.
 * Returns the spy of every call, by method name.
 */
export function installFakeDesktop(handlers: FakeHandlers) {
  const calls = vi.fn<(method: string, args: unknown[]) => void>();
  window.Desktop = new Proxy(
    {},
    {
      get: (_, name) => {
        if (typeof name !== "string" || name === "then") return undefined;
        return async (...args: unknown[]) => {
          calls(name, args);
          const handler = (handlers as Record<string, ((...a: unknown[]) => unknown) | undefined>)[name];
          if (!handler) throw new Error("未知方法：" + name);
          return handler(...args);
        };
      },
    },
  );
  return calls;
}

export function makeState(overrides: Partial<State> = {}): State {
  return {
    items: [],
    running: false,
    phase: "已暂停",
    nextAt: 0,
    barkConfigured: false,
    logs: [],
    alert: null,
    ...overrides,
  };
}

/** A promise with its settle functions, for answers that arrive later. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
