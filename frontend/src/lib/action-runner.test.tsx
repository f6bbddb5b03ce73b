import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { deferred } from "@/testing/fake-desktop";

import { useActionRunnerState } from "./action-runner";

describe("the action runner", () => {
  it("is busy while work runs, then fetches the snapshot", async () => {
    const refresh = vi.fn(async () => undefined);
    const onError = vi.fn();
    const { result } = renderHook(() => useActionRunnerState({ refresh, onError }));
    const work = deferred<null>();
    let done!: Promise<boolean>;
    act(() => {
      done = result.current.run(() => work.promise);
    });
    expect(result.current.busy).toBe(true);
    expect(refresh).not.toHaveBeenCalled();
    await act(async () => {
      work.resolve(null);
      expect(await done).toBe(true);
    });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(result.current.busy).toBe(false);
    expect(onError).not.toHaveBeenCalled();
  });

  it.each([
    ["the work", () => Promise.reject(new Error("请先选择产品")), async () => undefined, "请先选择产品"],
    ["the snapshot after it", async () => null, () => Promise.reject(new Error("读取状态失败")), "读取状态失败"],
    ["a thrown text", () => Promise.reject("请先暂停监控"), async () => undefined, "请先暂停监控"],
  ])("shows a failure of %s and clears busy", async (_, work, refresh, text) => {
    const onError = vi.fn();
    const { result } = renderHook(() => useActionRunnerState({ refresh, onError }));
    await act(async () => {
      expect(await result.current.run(work)).toBe(false);
    });
    expect(onError).toHaveBeenCalledWith(text);
    expect(result.current.busy).toBe(false);
  });

  it("stays busy until the last of two overlapping actions ends", async () => {
    const { result } = renderHook(() => useActionRunnerState({ refresh: async () => undefined, onError: vi.fn() }));
    const first = deferred<null>();
    const second = deferred<null>();
    act(() => {
      void result.current.run(() => first.promise);
      void result.current.run(() => second.promise);
    });
    await act(async () => first.resolve(null));
    expect(result.current.busy).toBe(true);
    await act(async () => second.reject(new Error("x")));
    expect(result.current.busy).toBe(false);
  });
});
