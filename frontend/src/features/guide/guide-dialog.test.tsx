import { screen, within } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { advance, renderInPage } from "@/testing/dialog-harness";
import { user } from "@/testing/timers";
import { installFakeDesktop, makeState } from "@/testing/fake-desktop";

import { GuideDialog } from "./guide-dialog";
import { GUIDE_STEPS } from "./guide-texts";

// jsdom is slow on a shared machine; the tests themselves run on fake time.
vi.setConfig({ testTimeout: 30_000 });

function Page() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        使用说明
      </button>
      <GuideDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}

beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: false }));

describe("the usage guide", () => {
  it("shows its texts, six steps, the note and the article link", async () => {
    const calls = installFakeDesktop({ GetState: () => makeState(), OpenUsageArticle: () => null });
    const u = user();
    renderInPage(() => <Page />);
    await advance(0);
    await u.click(screen.getByRole("button", { name: "使用说明" }));
    const dialog = screen.getByRole("dialog", { name: "使用说明" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(within(dialog).getByText("开始之前")).toBeInTheDocument();
    expect(within(dialog).getByText("提前加入购物袋 → 电脑监控门店 → 有货后手动取货下单")).toBeInTheDocument();
    const steps = within(dialog).getAllByRole("listitem");
    expect(steps).toHaveLength(6);
    expect(steps.map((li) => within(li).getByRole("heading").textContent)).toEqual([
      "先准备苹果购物袋",
      "添加你要关注的门店",
      "开始监控，留意更新时间",
      "触发风控时等待自动重试",
      "有货后，在购物袋里选择取货",
      "遇到空购物袋或库存变化",
    ]);
    expect(steps[5]).toHaveTextContent(GUIDE_STEPS[5]!.text);
    expect(within(dialog).getByText("提醒不等于锁定库存")).toBeInTheDocument();
    expect(dialog).toHaveTextContent("当前版本尚未接入微信绑定和微信到货通知。");
    await u.click(within(dialog).getByRole("button", { name: "查看墨川公众号原文" }));
    await advance(0);
    expect(calls).toHaveBeenCalledWith("OpenUsageArticle", []);
  });

  it("keeps Tab among its buttons and gives the focus back on closing", async () => {
    installFakeDesktop({ GetState: () => makeState() });
    const u = user();
    renderInPage(() => <Page />);
    await advance(0);
    const opener = screen.getByRole("button", { name: "使用说明" });
    await u.click(opener);
    const close = screen.getByRole("button", { name: "关闭使用说明" });
    const article = screen.getByRole("button", { name: "查看墨川公众号原文" });
    expect(close).toHaveFocus();
    await u.tab({ shift: true });
    expect(article).toHaveFocus();
    await u.tab();
    expect(close).toHaveFocus();
    await u.tab();
    expect(article).toHaveFocus();
    for (let i = 0; i < 5; i++) {
      await u.tab();
      expect(screen.getByRole("dialog", { name: "使用说明" })).toContainElement(document.activeElement as HTMLElement);
    }
    await u.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("gives the focus back to the button clicked where a click does not focus it", async () => {
    installFakeDesktop({ GetState: () => makeState() });
    const u = user();
    renderInPage(() => <Page />);
    await advance(0);
    const opener = screen.getByRole("button", { name: "使用说明" });
    // As in WebKit on macOS: pressing a button leaves the focus where it was.
    opener.addEventListener("mousedown", (event) => event.preventDefault());
    await u.click(opener);
    expect(opener).not.toHaveFocus();
    expect(screen.getByRole("button", { name: "关闭使用说明" })).toHaveFocus();
    await u.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("makes the page behind inert while open", async () => {
    installFakeDesktop({ GetState: () => makeState() });
    const u = user();
    renderInPage(() => <Page />);
    await advance(0);
    expect(screen.getByRole("button", { name: "页面按钮" })).toBeInTheDocument();
    await u.click(screen.getByRole("button", { name: "使用说明" }));
    // Once the dialog's first frame is drawn.
    await advance(20);
    expect(screen.queryByRole("button", { name: "页面按钮" })).toBeNull();
    expect(screen.getByRole("button", { name: "页面按钮", hidden: true }).closest("[inert]")).not.toBeNull();
    await u.click(screen.getByRole("button", { name: "关闭使用说明" }));
    expect(screen.getByRole("button", { name: "页面按钮" })).toBeInTheDocument();
    expect(document.querySelector("[inert]")).toBeNull();
  });
});
