import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { State } from "@/lib/records";
import { deferred, installFakeDesktop, makeState } from "@/testing/fake-desktop";

import { App } from "./app";

// Lets the answers of pending calls reach React.
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("App", () => {
  it("shows the loading phase, then the back end's phase", async () => {
    vi.useFakeTimers();
    installFakeDesktop({ GetState: () => makeState({ phase: "已暂停" }) });
    render(<App />);
    expect(screen.getByRole("status", { name: "监控状态" })).toHaveTextContent("正在载入");
    await advance(0);
    expect(screen.getByRole("status", { name: "监控状态" })).toHaveTextContent("已暂停");
  });

  it("polls every 800 ms and shows each new snapshot", async () => {
    vi.useFakeTimers();
    const phases = ["已暂停", "正在查询", "等待下一轮"];
    let n = 0;
    const calls = installFakeDesktop({
      GetState: () => makeState({ phase: phases[Math.min(n++, phases.length - 1)] ?? "", running: n > 1 }),
    });
    render(<App />);
    await advance(0);
    expect(calls).toHaveBeenCalledTimes(1);
    await advance(799);
    expect(calls).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(calls).toHaveBeenCalledTimes(2);
    expect(screen.getByText("正在查询")).toBeInTheDocument();
    await advance(800);
    expect(calls).toHaveBeenCalledTimes(3);
    expect(screen.getByText("等待下一轮")).toBeInTheDocument();
  });

  it("never has two polls in flight when the back end is slow", async () => {
    vi.useFakeTimers();
    const answers: ReturnType<typeof deferred<State>>[] = [];
    const calls = installFakeDesktop({
      GetState: () => {
        const d = deferred<State>();
        answers.push(d);
        return d.promise;
      },
    });
    render(<App />);
    await advance(800 * 5);
    expect(calls).toHaveBeenCalledTimes(1);
    answers[0]?.resolve(makeState({ phase: "正在查询" }));
    await advance(0);
    expect(screen.getByText("正在查询")).toBeInTheDocument();
    await advance(800);
    expect(calls).toHaveBeenCalledTimes(2);
    answers[1]?.reject(new Error("boom"));
    await advance(800);
    expect(calls).toHaveBeenCalledTimes(3);
  });

  it("shows each failed poll as an error toast, outside the application too", async () => {
    vi.useFakeTimers();
    render(<App />);
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("请在桌面应用中运行");
    // The toast lasts six seconds, but the next failed poll brings it back.
    await advance(800);
    expect(screen.getByRole("alert")).toHaveTextContent("请在桌面应用中运行");
    act(() => screen.getByRole("button", { name: "关闭提示" }).click());
    expect(screen.queryByRole("alert")).toBeNull();
    await advance(800);
    expect(screen.getByRole("alert")).toBeInTheDocument();
  });

  it("lets an error toast disappear after six seconds", async () => {
    vi.useFakeTimers();
    let fail = true;
    installFakeDesktop({
      GetState: () => {
        if (fail) {
          fail = false;
          throw new Error("读取状态失败");
        }
        return makeState();
      },
    });
    render(<App />);
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("读取状态失败");
    await advance(5999);
    expect(screen.getByRole("alert")).toBeInTheDocument();
    await advance(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
