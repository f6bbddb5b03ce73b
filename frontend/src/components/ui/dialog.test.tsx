import { screen } from "@testing-library/react";
import { useEffect, useRef, useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { useShowToast } from "@/components/ui/toast";
import { installFakeDesktop, makeState } from "@/testing/fake-desktop";

import { Dialog, DialogClose, DialogLayer } from "./dialog";
import { advance, renderInPage } from "@/testing/dialog-harness";
import { user } from "@/testing/timers";

vi.setConfig({ testTimeout: 30_000 });

function Closable({ label, layer, onClose }: { label: string; layer: DialogLayer; onClose: () => void }) {
  const ref = useRef<HTMLButtonElement>(null);
  return (
    <Dialog layer={layer} label={label} onEscape={onClose} onOverlayClick={onClose} initialFocus={ref} returnFocus>
      <DialogClose label={"关闭" + label} onClick={onClose} buttonRef={ref} />
    </Dialog>
  );
}

function Page() {
  const [lower, setLower] = useState(false);
  const [upper, setUpper] = useState(false);
  const toast = useShowToast();
  // A dialog of a higher layer arrives while the lower one is open, like an
  // alert coming with a poll.
  useEffect(() => {
    if (!lower) return;
    const timer = window.setTimeout(() => setUpper(true), 1000);
    return () => window.clearTimeout(timer);
  }, [lower]);
  return (
    <>
      <button type="button" onClick={() => setLower(true)}>
        打开下层
      </button>
      {lower && <Closable label="下层" layer={DialogLayer.reminder} onClose={() => setLower(false)} />}
      {upper && (
        <Dialog layer={DialogLayer.stockAlert} role="alertdialog" label="上层">
          <button type="button" onClick={() => toast("来自上层")}>
            提示
          </button>
          <button type="button" onClick={() => setUpper(false)}>
            关上层
          </button>
        </Dialog>
      )}
    </>
  );
}

beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: false }));

describe("the dialog frame", () => {
  it("stacks by layer: Escape and input belong to the top dialog; the toast stays usable", async () => {
    installFakeDesktop({ GetState: () => makeState() });
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    await u.click(screen.getByRole("button", { name: "打开下层" }));
    const lower = screen.getByRole("dialog", { name: "下层" });
    expect(lower).toHaveAttribute("aria-modal", "true");
    expect(screen.getByRole("button", { name: "关闭下层" })).toHaveFocus();
    // The page turns inert once the dialog's first frame is drawn.
    await advance(20);
    expect(screen.queryByRole("button", { name: "打开下层" })).toBeNull();

    await advance(1000);
    expect(screen.getByRole("alertdialog", { name: "上层" })).toBeInTheDocument();
    expect(screen.queryByRole("dialog", { name: "下层" })).toBeNull();
    await u.keyboard("{Escape}");
    expect(screen.getByRole("dialog", { name: "下层", hidden: true })).toBeInTheDocument();

    // A toast shown from the top dialog is reachable above it.
    await u.click(screen.getByRole("button", { name: "提示" }));
    expect(screen.getByRole("status")).toHaveTextContent("来自上层");
    expect(screen.getByRole("button", { name: "关闭提示" })).toBeInTheDocument();

    await u.click(screen.getByRole("button", { name: "关上层" }));
    expect(screen.getByRole("dialog", { name: "下层" })).toBeInTheDocument();
    await u.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "打开下层" })).toHaveFocus();
    expect(document.querySelector("[inert]")).toBeNull();
    expect(screen.getByRole("button", { name: "页面按钮" })).toBeInTheDocument();
  });

  it("focuses a dialog without an initial control itself and keeps Tab inside, also from the toast", async () => {
    installFakeDesktop({ GetState: () => makeState() });
    const u = user();
    function Plain() {
      const [open, setOpen] = useState(false);
      const toast = useShowToast();
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            打开设置
          </button>
          {open && (
            <Dialog layer={DialogLayer.settings} label="设置" onOverlayClick={() => setOpen(false)} returnFocus>
              <DialogClose label="关闭设置" onClick={() => setOpen(false)} />
              <button type="button" onClick={() => toast("已导入")}>
                导入
              </button>
            </Dialog>
          )}
        </>
      );
    }
    renderInPage(() => <Plain />, { poll: false });
    await advance(0);
    await u.click(screen.getByRole("button", { name: "打开设置" }));
    await advance(20);
    expect(screen.getByRole("dialog", { name: "设置" })).toHaveFocus();
    await u.tab();
    expect(screen.getByRole("button", { name: "关闭设置" })).toHaveFocus();
    await u.tab();
    expect(screen.getByRole("button", { name: "导入" })).toHaveFocus();
    await u.tab();
    expect(screen.getByRole("button", { name: "关闭设置" })).toHaveFocus();
    await u.tab({ shift: true });
    expect(screen.getByRole("button", { name: "导入" })).toHaveFocus();
    // The toast lies above the dialog; Tab from it comes back into the card.
    await u.click(screen.getByRole("button", { name: "导入" }));
    screen.getByRole("button", { name: "关闭提示" }).focus();
    await u.tab();
    expect(screen.getByRole("button", { name: "关闭设置" })).toHaveFocus();
    await u.click(screen.getByRole("button", { name: "关闭设置" }));
    expect(screen.getByRole("button", { name: "打开设置" })).toHaveFocus();
  });
});
