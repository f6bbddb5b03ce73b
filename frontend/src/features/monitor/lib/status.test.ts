import { describe, expect, it } from "vitest";

import { makeTarget } from "@/testing/fake-desktop";

import { countItems, phaseLine, secondsUntil, statusView, timeOfDay } from "./status";

describe("statusView", () => {
  it.each([
    ["有货", "in", "🟢", "有货", "in"],
    ["无货", "out", "⚪️", "暂无库存", null],
    ["等待", "waiting", "⏳", "等待", null],
    ["查询中", "querying", "🔎", "查询中", null],
    ["触发风控，冷却中，稍后再尝试", "error", "🧊", "冷却中", "problem"],
    ["需官网验证", "error", "⚠️", "需官网验证", "problem"],
    ["查询失败", "error", "⚠️", "查询失败", "problem"],
    ["未返回库存", "error", "⚠️", "未返回库存", "problem"],
    ["门店维护中", "error", "⚠️", "门店维护中", null],
    ["toString", "error", "⚠️", "toString", null],
  ])("%s", (status, cls, emoji, label, counted) => {
    expect(statusView(status)).toEqual({ cls, emoji, label, counted });
  });

  it("counts in stock and problems; an unknown status counts nowhere", () => {
    const items = ["有货", "有货", "查询失败", "触发风控，冷却中，稍后再尝试", "门店维护中", "无货"].map((status, i) =>
      makeTarget(`R${i}`, `店${i}`, { id: `cn:R${i}:X`, status }),
    );
    expect(countItems(items)).toEqual({ inStock: 2, problems: 2, cooling: true });
    expect(countItems(items.filter((t) => t.status !== "触发风控，冷却中，稍后再尝试"))).toEqual({
      inStock: 2,
      problems: 1,
      cooling: false,
    });
  });
});

describe("countdown", () => {
  it.each([
    [10_000, 0, 10],
    [10_001, 0, 11],
    [10_999, 1, 11],
    [1_000, 1_000, 0],
    [1_000, 50_000, 0],
  ])("next attempt %d at %d shows %d seconds", (nextAt, now, seconds) => {
    expect(secondsUntil(nextAt, now)).toBe(seconds);
  });

  it("shows the phase alone without a next attempt", () => {
    expect(phaseLine("等待下一轮", 0, 5_000)).toBe("等待下一轮");
    expect(phaseLine("等待下一轮", 7_500, 5_000)).toBe("等待下一轮 · 3 秒后重试");
    expect(phaseLine("等待下一轮", 1, 5_000)).toBe("等待下一轮 · 0 秒后重试");
  });
});

describe("timeOfDay", () => {
  it("shows local 24-hour time, or a dash", () => {
    // Tests run with TZ unset or Asia/Shanghai; build the expectation from the same instant.
    const at = "2026-09-20T18:05:09+08:00";
    const d = new Date(at);
    const pad = (n: number) => String(n).padStart(2, "0");
    expect(timeOfDay(at)).toBe(`${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`);
    expect(timeOfDay("")).toBe("—");
  });
});
