import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { State } from "@/lib/records";
import {
  callsOf,
  deferred,
  type FakeHandlers,
  installFakeDesktop,
  makeCatalog,
  makeState,
  makeTarget,
} from "@/testing/fake-desktop";

import { App } from "./app";
import { advance } from "@/testing/timers";

function withCatalog(handlers: FakeHandlers): FakeHandlers {
  return { GetCatalog: () => makeCatalog(), RefreshCatalog: () => makeCatalog(), ...handlers };
}

const running = (phase: string): State =>
  makeState({ running: true, phase, items: [makeTarget("R761", "深圳万象城")] });

describe("App", () => {
  it("shows the back end's phase on the pause button once monitoring runs", async () => {
    vi.useFakeTimers();
    installFakeDesktop(withCatalog({ GetState: () => running("正在查询") }));
    render(<App />);
    expect(screen.getByRole("button", { name: "开始监控" })).toBeDisabled();
    await advance(0);
    expect(screen.getByRole("button", { name: /暂停监控/ })).toHaveTextContent("正在查询");
  });

  it("polls every 800 ms and shows each new snapshot", async () => {
    vi.useFakeTimers();
    const phases = ["已暂停", "正在查询", "等待下一轮"];
    let n = 0;
    const calls = installFakeDesktop(
      withCatalog({
        GetState: () => {
          const phase = phases[Math.min(n++, phases.length - 1)] ?? "";
          return n > 1 ? running(phase) : makeState({ phase });
        },
      }),
    );
    render(<App />);
    await advance(0);
    expect(callsOf(calls, "GetState")).toHaveLength(1);
    await advance(799);
    expect(callsOf(calls, "GetState")).toHaveLength(1);
    await advance(1);
    expect(callsOf(calls, "GetState")).toHaveLength(2);
    expect(screen.getByRole("button", { name: /暂停监控/ })).toHaveTextContent("正在查询");
    await advance(800);
    expect(callsOf(calls, "GetState")).toHaveLength(3);
    expect(screen.getByRole("button", { name: /暂停监控/ })).toHaveTextContent("等待下一轮");
  });

  it("never has two polls in flight when the back end is slow", async () => {
    vi.useFakeTimers();
    const answers: ReturnType<typeof deferred<State>>[] = [];
    const calls = installFakeDesktop(
      withCatalog({
        GetState: () => {
          const d = deferred<State>();
          answers.push(d);
          return d.promise;
        },
      }),
    );
    render(<App />);
    await advance(800 * 5);
    expect(callsOf(calls, "GetState")).toHaveLength(1);
    answers[0]?.resolve(running("正在查询"));
    await advance(0);
    expect(screen.getByRole("button", { name: /暂停监控/ })).toHaveTextContent("正在查询");
    await advance(800);
    expect(callsOf(calls, "GetState")).toHaveLength(2);
    answers[1]?.reject(new Error("boom"));
    await advance(800);
    expect(callsOf(calls, "GetState")).toHaveLength(3);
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

  it("says once that the connection is lost, polls slower, and clears when the back end answers", async () => {
    vi.useFakeTimers();
    let down = true;
    const calls = installFakeDesktop(
      withCatalog({
        GetState: () => {
          if (down) throw new Error("Failed to fetch");
          return makeState();
        },
      }),
    );
    render(<App />);
    await advance(0);
    await advance(800);
    // Two failures are toasts like any other.
    expect(screen.getByRole("alert")).toHaveTextContent("Failed to fetch");
    expect(screen.queryByText(/连接已断开/)).toBeNull();
    act(() => screen.getByRole("button", { name: "关闭提示" }).click());
    await advance(800);
    expect(screen.getByRole("alert")).toHaveTextContent(
      "与听潮后台的连接已断开，页面上的状态可能已过时；正在尝试重新连接…",
    );
    expect(screen.queryByRole("button", { name: "关闭提示" })).toBeNull();
    // One poll in about five seconds from now on.
    const before = callsOf(calls, "GetState").length;
    await advance(800 * 12);
    expect(callsOf(calls, "GetState").length - before).toBe(2);
    expect(screen.queryByRole("button", { name: "关闭提示" })).toBeNull();
    down = false;
    await advance(800 * 6);
    expect(screen.queryByText(/连接已断开/)).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("lets an error toast disappear after six seconds", async () => {
    vi.useFakeTimers();
    let fail = true;
    installFakeDesktop(
      withCatalog({
        GetState: () => {
          if (fail) {
            fail = false;
            throw new Error("读取状态失败");
          }
          return makeState();
        },
      }),
    );
    render(<App />);
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("读取状态失败");
    await advance(5999);
    expect(screen.getByRole("alert")).toBeInTheDocument();
    await advance(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
