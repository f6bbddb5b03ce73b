import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { deferredModule, PRELOAD_DELAY_MS, preloadWhenIdle, useDeferredModule } from "./deferred";

afterEach(() => {
  vi.useRealTimers();
});

describe("deferredModule", () => {
  it("loads once, and again after a failure", async () => {
    let n = 0;
    const importer = vi.fn(() => (++n === 1 ? Promise.reject(new Error("gone")) : Promise.resolve({ n })));
    const source = deferredModule(importer);
    expect(source.peek()).toBeUndefined();
    await expect(source.load()).rejects.toThrow("gone");
    expect(source.peek()).toBeUndefined();
    const [a, b] = await Promise.all([source.load(), source.load()]);
    expect(a).toBe(b);
    expect(source.peek()).toEqual({ n: 2 });
    await source.load();
    expect(importer).toHaveBeenCalledTimes(2);
  });
});

describe("useDeferredModule", () => {
  it("gives nothing until wanted, then the module once it has arrived", async () => {
    let arrive: (m: { name: string }) => void = () => undefined;
    const source = deferredModule(() => new Promise<{ name: string }>((resolve) => (arrive = resolve)));
    const { result, rerender } = renderHook(({ wanted }) => useDeferredModule(source, wanted, () => undefined), {
      initialProps: { wanted: false },
    });
    expect(result.current).toBeUndefined();
    rerender({ wanted: true });
    expect(result.current).toBeUndefined();
    await act(async () => arrive({ name: "dialog" }));
    expect(result.current).toEqual({ name: "dialog" });
    rerender({ wanted: false });
    expect(result.current).toBeUndefined();
    // Already loaded: given in the same render.
    rerender({ wanted: true });
    expect(result.current).toEqual({ name: "dialog" });
  });

  it("reports a failed load, and loads again when wanted anew", async () => {
    let fail = true;
    const source = deferredModule(() => (fail ? Promise.reject(new Error("无法载入")) : Promise.resolve("ok")));
    const errors: string[] = [];
    const { result, rerender } = renderHook(
      ({ wanted }) => useDeferredModule(source, wanted, (e) => errors.push((e as Error).message)),
      { initialProps: { wanted: true } },
    );
    await act(async () => undefined);
    expect(errors).toEqual(["无法载入"]);
    expect(result.current).toBeUndefined();
    fail = false;
    rerender({ wanted: false });
    rerender({ wanted: true });
    await act(async () => undefined);
    expect(result.current).toBe("ok");
    expect(errors).toHaveLength(1);
  });
});

describe("preloadWhenIdle", () => {
  it("waits, then loads the modules one after another, and stops when asked", async () => {
    vi.useFakeTimers();
    const order: string[] = [];
    const make = (name: string) =>
      deferredModule(() => {
        order.push(name);
        return Promise.resolve(name);
      });
    const stop = preloadWhenIdle([make("a"), make("b"), make("c")]);
    await vi.advanceTimersByTimeAsync(PRELOAD_DELAY_MS - 1);
    expect(order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1 + 2000);
    expect(order[0]).toBe("a");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(order).toEqual(["a", "b", "c"]);

    const later: string[] = [];
    const stopEarly = preloadWhenIdle([
      deferredModule(() => {
        later.push("x");
        return Promise.resolve("x");
      }),
    ]);
    stopEarly();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(later).toEqual([]);
    stop();
  });
});
