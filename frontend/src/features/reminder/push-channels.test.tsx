import { screen, within } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { advance, renderInPage } from "@/testing/dialog-harness";
import { user } from "@/testing/timers";
import type { PushChannel, State } from "@/lib/records";
import { callsOf, installFakeDesktop, makeState } from "@/testing/fake-desktop";

import { Reminder } from "./reminder-dialog";

vi.setConfig({ testTimeout: 30_000 });

let state: State;
let channels: PushChannel[];
const failures = new Map<string, string>();

// A back end that keeps the list, refuses what it cannot parse, and fails
// the test pushes named in `failures`.
function setup() {
  return installFakeDesktop({
    GetState: () => state,
    GetSystemNotificationStatus: () => false,
    GetPushChannels: () => channels,
    AddPushChannel: (url) => {
      const text = String(url).trim();
      if (!text.includes("://")) return Promise.reject(new Error("推送地址应为 服务://… 的形式"));
      const channel = { id: `p${channels.length}`, kind: "ntfy", label: `ntfy · ntfy.sh/${text.slice(7, 9)}…` };
      channels = [...channels, channel];
      return channel;
    },
    RemovePushChannel: (id) => {
      channels = channels.filter((c) => c.id !== id);
      return null;
    },
    TestPush: (id) => {
      const why = failures.get(String(id));
      return why ? Promise.reject(new Error(why)) : null;
    },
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
        onTestChime={() => undefined}
      />
    </>
  );
}

async function openDialog(u: ReturnType<typeof user>) {
  renderInPage((snapshot) => <Page snapshot={snapshot} />);
  await advance(0);
  await u.click(screen.getByRole("button", { name: "到货提醒配置" }));
  await advance(0);
  return screen.getByRole("dialog", { name: "到货提醒" });
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  state = makeState();
  channels = [];
  failures.clear();
});

describe("更多推送渠道", () => {
  it("adds a channel from its URL, counts it, and removes it", async () => {
    const calls = setup();
    const u = user();
    const dialog = await openDialog(u);
    const section = within(dialog).getByRole("region", { name: "更多推送渠道" });
    expect(section).toHaveTextContent("企业微信");
    expect(section).toHaveTextContent("Server酱");
    const field = within(section).getByLabelText("通知地址");
    expect(field).toHaveAttribute("type", "password");
    expect(within(section).getByRole("button", { name: "添加" })).toBeDisabled();

    await u.type(field, " ntfy://tingchao ");
    await u.click(within(section).getByRole("button", { name: "添加" }));
    await advance(0);
    expect(callsOf(calls, "AddPushChannel")).toEqual([[" ntfy://tingchao "]]);
    expect(field).toHaveValue("");
    expect(screen.getByRole("status")).toHaveTextContent("已添加推送渠道：ntfy · ntfy.sh/ti…");
    const list = within(section).getByRole("list", { name: "已添加的推送渠道" });
    expect(within(list).getAllByRole("listitem")).toHaveLength(1);
    expect(dialog).toHaveTextContent("Bark 手机推送未配置。另有 1 个推送渠道。");

    await u.click(within(section).getByRole("button", { name: "移除 ntfy · ntfy.sh/ti…" }));
    await advance(0);
    expect(callsOf(calls, "RemovePushChannel")).toEqual([["p0"]]);
    expect(within(section).queryByRole("list")).toBeNull();
    expect(dialog).toHaveTextContent("Bark 手机推送未配置。系统通知");
  });

  it("shows a refused URL's reason and keeps the draft", async () => {
    setup();
    const u = user();
    await openDialog(u);
    await u.type(screen.getByLabelText("通知地址"), "ntfy.sh/topic");
    await u.click(screen.getByRole("button", { name: "添加" }));
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("推送地址应为 服务://… 的形式");
    expect(screen.getByLabelText("通知地址")).toHaveValue("ntfy.sh/topic");
  });

  it("tests each channel and Bark, saying which one failed and why", async () => {
    channels = [
      { id: "p1", kind: "telegram", label: "telegram · 12…" },
      { id: "p2", kind: "wecom", label: "wecom · WE…" },
    ];
    state = makeState({ barkConfigured: true });
    failures.set("p2", "errcode 93000：invalid webhook url");
    failures.set("bark", "HTTP 404");
    const calls = setup();
    const u = user();
    await openDialog(u);

    await u.click(screen.getByRole("button", { name: "测试 telegram · 12…" }));
    await advance(0);
    expect(screen.getByRole("status")).toHaveTextContent("测试推送已发送：telegram · 12…");

    await u.click(screen.getByRole("button", { name: "测试 wecom · WE…" }));
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent(
      "测试推送失败：wecom · WE…（errcode 93000：invalid webhook url）",
    );

    await u.click(screen.getByRole("button", { name: "测试 Bark 推送" }));
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("测试推送失败：Bark（HTTP 404）");
    expect(callsOf(calls, "TestPush")).toEqual([["p1"], ["p2"], ["bark"]]);
  });

  it("offers no Bark test while Bark is not configured", async () => {
    setup();
    const u = user();
    await openDialog(u);
    expect(screen.queryByRole("button", { name: "测试 Bark 推送" })).toBeNull();
  });
});
