import { describe, expect, it } from "vitest";

import { makeState, makeTarget } from "@/testing/fake-desktop";

import { reuseUnchanged } from "./same";

const poll = () =>
  makeState({
    running: true,
    phase: "等待下一轮",
    nextAt: 5,
    items: [makeTarget("R1", "一"), makeTarget("R2", "二", { id: "cn:R2:X", status: "无货" })],
    logs: [{ time: "10:00:00", message: "开始监控" }],
  });

describe("reuseUnchanged", () => {
  it("keeps the previous snapshot when a poll answers the same", () => {
    const prev = poll();
    expect(reuseUnchanged(prev, poll())).toBe(prev);
  });

  it("keeps unchanged items and logs, takes changed ones", () => {
    const prev = poll();
    const next = poll();
    (next.items[1] as { status: string }).status = "有货";
    const merged = reuseUnchanged(prev, next);
    expect(merged).not.toBe(prev);
    expect(merged.items[0]).toBe(prev.items[0]);
    expect(merged.items[1]).toBe(next.items[1]);
    expect(merged.logs).toBe(prev.logs);
  });

  it("takes a new phase or countdown", () => {
    const prev = poll();
    const merged = reuseUnchanged(prev, { ...poll(), nextAt: 6 });
    expect(merged.nextAt).toBe(6);
    expect(merged.items).toBe(prev.items);
  });
});
