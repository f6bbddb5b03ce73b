// Parts of the page that the first screen does not show (the dialogs) live
// in scripts of their own: the page's first script stays small to parse and
// run, and each part is fetched when the page is idle after start-up, or at
// once when it is wanted first.
import { useEffect, useRef, useState } from "react";

export interface DeferredModule<T> {
  /** The module once loaded; undefined before. */
  peek: () => T | undefined;
  /** Loads the module (once; again after a failure). */
  load: () => Promise<T>;
}

export function deferredModule<T>(importer: () => Promise<T>): DeferredModule<T> {
  let loaded: T | undefined;
  let pending: Promise<T> | undefined;
  return {
    peek: () => loaded,
    load: () => {
      pending ??= importer().then(
        (module) => {
          loaded = module;
          return module;
        },
        (error: unknown) => {
          pending = undefined;
          throw error;
        },
      );
      return pending;
    },
  };
}

/**
 * The module while `wanted`, loading it on first need; undefined until it
 * has arrived. A module already loaded is returned in the same render, so a
 * dialog whose script came ahead opens in the frame of the click. A failed
 * load is reported to `onError`, whose caller should stop wanting the module
 * so that the next wish tries again.
 */
export function useDeferredModule<T>(
  source: DeferredModule<T>,
  wanted: boolean,
  onError: (error: unknown) => void,
): T | undefined {
  const [, setArrived] = useState(0);
  const onErrorRef = useRef(onError);
  useEffect(() => {
    onErrorRef.current = onError;
  });
  const module = source.peek();
  useEffect(() => {
    if (!wanted || module !== undefined) return;
    let current = true;
    source.load().then(
      () => current && setArrived((n) => n + 1),
      (error: unknown) => current && onErrorRef.current(error),
    );
    return () => {
      current = false;
    };
  }, [source, wanted, module]);
  return wanted ? module : undefined;
}

/** Time from the call of preloadWhenIdle to the first load, in ms: the screen it follows is painted by then. */
export const PRELOAD_DELAY_MS = 1000;

/** Loads `sources` one after another once the page is idle, starting a while after the call. */
export function preloadWhenIdle(sources: DeferredModule<unknown>[]): () => void {
  let stopped = false;
  let handle: number | undefined;
  const idle = (fn: () => void) => {
    if (typeof window.requestIdleCallback === "function") {
      handle = window.requestIdleCallback(fn, { timeout: 2000 });
    } else {
      handle = window.setTimeout(fn, 200);
    }
  };
  const next = (index: number) => {
    const source = sources[index];
    if (stopped || !source) return;
    idle(() => {
      if (stopped) return;
      source.load().then(
        () => next(index + 1),
        () => next(index + 1),
      );
    });
  };
  const delay = window.setTimeout(() => next(0), PRELOAD_DELAY_MS);
  return () => {
    stopped = true;
    window.clearTimeout(delay);
    if (handle === undefined) return;
    if (typeof window.cancelIdleCallback === "function") window.cancelIdleCallback(handle);
    else window.clearTimeout(handle);
  };
}
