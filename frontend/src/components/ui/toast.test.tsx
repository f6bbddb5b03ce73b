import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { ToastProvider, useShowToast } from "./toast";

function Buttons() {
  const show = useShowToast();
  return (
    <>
      <button type="button" onClick={() => show("已添加 2 项监控")}>
        info
      </button>
      <button type="button" onClick={() => show("请先暂停监控", true)}>
        error
      </button>
    </>
  );
}

describe("the toast", () => {
  it("is a status or an alert, replaced by the next, each lasting six seconds from its showing", () => {
    vi.useFakeTimers();
    render(
      <ToastProvider>
        <Buttons />
      </ToastProvider>,
    );
    act(() => screen.getByRole("button", { name: "info" }).click());
    expect(screen.getByRole("status")).toHaveTextContent("已添加 2 项监控");
    act(() => vi.advanceTimersByTime(4000));
    act(() => screen.getByRole("button", { name: "error" }).click());
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("alert")).toHaveTextContent("请先暂停监控");
    act(() => vi.advanceTimersByTime(5999));
    expect(screen.getByRole("alert")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("closes with its close button", () => {
    render(
      <ToastProvider>
        <Buttons />
      </ToastProvider>,
    );
    act(() => screen.getByRole("button", { name: "error" }).click());
    act(() => screen.getByRole("button", { name: "关闭提示" }).click());
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
