import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { advance, renderInPage } from "@/testing/dialog-harness";
import { user } from "@/testing/timers";
import type { State } from "@/lib/records";
import { deferred, installFakeDesktop, makeState } from "@/testing/fake-desktop";

import { Reminder } from "./reminder-dialog";

// jsdom is slow on a shared machine; the tests themselves run on fake time.
vi.setConfig({ testTimeout: 30_000 });

let state: State;
let notifications: boolean;
let chimes: number;

function setup(extra: Parameters<typeof installFakeDesktop>[0] = {}) {
  return installFakeDesktop({
    GetState: () => state,
    GetSystemNotificationStatus: () => notifications,
    EnableSystemNotifications: () => notifications,
    SaveBark: (address) => {
      state = { ...state, barkConfigured: address !== "" };
      return null;
    },
    ...extra,
  });
}

function Page({ snapshot }: { snapshot: State }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" aria-label="到货提醒配置" onClick={() => setOpen(true)}>
        ⏰
      </button>
      <Reminder
        open={open}
        onClose={() => setOpen(false)}
        barkConfigured={snapshot.barkConfigured}
        onTestChime={() => (chimes += 1)}
      />
    </>
  );
}

async function openDialog(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: "到货提醒配置" }));
  await advance(0);
  return screen.getByRole("dialog", { name: "到货提醒" });
}

function names(calls: ReturnType<typeof setup>, method: string) {
  return calls.mock.calls.filter(([name]) => name === method).map(([, args]) => args);
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  state = makeState();
  notifications = false;
  chimes = 0;
});

describe("the reminder dialog", () => {
  it("asks for the notification status at start and on every opening and closing", async () => {
    const calls = setup();
    const u = user();
    renderInPage((snapshot) => <Page snapshot={snapshot} />);
    await advance(0);
    expect(names(calls, "GetSystemNotificationStatus")).toHaveLength(1);

    notifications = true;
    const dialog = await openDialog(u);
    expect(names(calls, "GetSystemNotificationStatus")).toHaveLength(2);
    expect(dialog).toHaveTextContent("Bark 手机推送未配置。系统通知已允许。请另行点击「开始监控」开始监控。");
    expect(screen.getByRole("button", { name: "关闭提醒配置" })).toHaveFocus();
    await u.keyboard("{Escape}");
    await advance(0);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(names(calls, "GetSystemNotificationStatus")).toHaveLength(3);
    expect(screen.getByRole("button", { name: "到货提醒配置" })).toHaveFocus();
  });

  it("treats a failed status query as not allowed", async () => {
    setup({ GetSystemNotificationStatus: () => Promise.reject(new Error("no bus")) });
    const u = user();
    renderInPage((snapshot) => <Page snapshot={snapshot} />);
    await advance(0);
    const dialog = await openDialog(u);
    expect(dialog).toHaveTextContent("系统通知未允许或暂不可用。");
  });

  it("closes on a click of the overlay, not of the card", async () => {
    setup();
    const u = user();
    renderInPage((snapshot) => <Page snapshot={snapshot} />);
    await advance(0);
    const dialog = await openDialog(u);
    await u.click(dialog);
    expect(screen.getByRole("dialog", { name: "到货提醒" })).toBeInTheDocument();
    await u.click(dialog.parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("plays the chime and enables notifications with both answers", async () => {
    const calls = setup();
    const u = user();
    renderInPage((snapshot) => <Page snapshot={snapshot} />);
    await advance(0);
    const dialog = await openDialog(u);
    const group = screen.getByRole("group", { name: "到货提醒配置" });
    await u.click(screen.getByRole("button", { name: "测试提示音" }));
    expect(chimes).toBe(1);

    await u.click(screen.getByRole("button", { name: "允许系统通知" }));
    await advance(0);
    expect(screen.getByRole("status")).toHaveTextContent("系统通知未获允许，可在系统设置中开启");
    notifications = true;
    await u.click(screen.getByRole("button", { name: "允许系统通知" }));
    await advance(0);
    expect(screen.getByRole("status")).toHaveTextContent("已允许系统通知");
    expect(group).toHaveTextContent("系统通知已允许。");
    expect(names(calls, "EnableSystemNotifications")).toHaveLength(2);
    expect(dialog).toBeInTheDocument();
  });

  it("saves the draft exactly as typed, keeps it across closing, and disables 保存 for a blank draft", async () => {
    const calls = setup();
    const u = user();
    renderInPage((snapshot) => <Page snapshot={snapshot} />);
    await advance(0);
    await openDialog(u);
    const input = screen.getByLabelText("Bark 推送地址");
    expect(input).toHaveAttribute("type", "password");
    expect(input).toHaveAttribute("autocomplete", "off");
    expect(input).toHaveAttribute("placeholder", "粘贴 Bark 的 HTTPS 推送地址");
    expect(screen.getByRole("button", { name: "保存" })).toBeDisabled();
    expect(screen.queryByRole("button", { name: "停用" })).toBeNull();

    await u.type(input, "   ");
    expect(screen.getByRole("button", { name: "保存" })).toBeDisabled();
    await u.type(input, "https://api.day.app/KEY/ ");
    expect(screen.getByRole("button", { name: "保存" })).toBeEnabled();

    // The draft survives closing and reopening.
    await u.click(screen.getByRole("button", { name: "关闭提醒配置" }));
    await openDialog(u);
    expect(screen.getByLabelText("Bark 推送地址")).toHaveValue("   https://api.day.app/KEY/ ");

    await u.click(screen.getByRole("button", { name: "保存" }));
    await advance(0);
    expect(names(calls, "SaveBark")).toEqual([["   https://api.day.app/KEY/ "]]);
    expect(screen.getByRole("status")).toHaveTextContent("推送地址已保存");
    expect(screen.getByLabelText("Bark 推送地址")).toHaveValue("");
    expect(screen.getByText("已配置")).toBeInTheDocument();
    expect(screen.getByLabelText("Bark 推送地址")).toHaveAttribute("placeholder", "输入新地址可替换现有配置");
    expect(screen.getByRole("dialog")).toHaveTextContent("Bark 手机推送已配置。");

    await u.click(screen.getByRole("button", { name: "停用" }));
    await advance(0);
    expect(names(calls, "SaveBark")).toEqual([["   https://api.day.app/KEY/ "], [""]]);
    expect(screen.queryByRole("button", { name: "停用" })).toBeNull();
    expect(screen.getByText("未配置")).toBeInTheDocument();
  });

  it("keeps the draft after a failed save and disables the buttons while busy", async () => {
    const pending = deferred<null>();
    let attempt = 0;
    setup({
      SaveBark: () => (++attempt === 1 ? pending.promise : Promise.reject(new Error("Bark 地址必须使用 HTTPS"))),
    });
    state = makeState({ barkConfigured: true });
    const u = user();
    renderInPage((snapshot) => <Page snapshot={snapshot} />);
    await advance(0);
    await openDialog(u);
    await u.type(screen.getByLabelText("Bark 推送地址"), "http://x");
    await u.click(screen.getByRole("button", { name: "保存" }));
    expect(screen.getByRole("button", { name: "保存" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "停用" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "允许系统通知" })).toBeDisabled();
    pending.resolve(null);
    await advance(0);
    await u.type(screen.getByLabelText("Bark 推送地址"), "http://y");
    await u.click(screen.getByRole("button", { name: "保存" }));
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("Bark 地址必须使用 HTTPS");
    expect(screen.getByLabelText("Bark 推送地址")).toHaveValue("http://y");
  });
});
