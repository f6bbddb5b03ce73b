import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { Dialog, DialogLayer } from "./dialog";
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

  it("hands the focus back to the open dialog when it closes, not to the page behind", () => {
    render(
      <ToastProvider>
        <Buttons />
        <Dialog layer={DialogLayer.update} label="发现 v9.0.0">
          <button type="button">稍后更新</button>
        </Dialog>
      </ToastProvider>,
    );
    act(() => screen.getByRole("button", { name: "error" }).click());
    const close = screen.getByRole("button", { name: "关闭提示" });
    close.focus();
    act(() => close.click());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("dialog", { name: "发现 v9.0.0" })).toContainElement(document.activeElement as HTMLElement);
  });
});
