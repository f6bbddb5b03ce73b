import { describe, expect, it } from "vitest";

import { installFakeDesktop, makeState } from "@/testing/fake-desktop";

import { callDesktop, OUTSIDE_APP_MESSAGE } from "./desktop";

describe("callDesktop", () => {
  it("fails at once outside the application", async () => {
    await expect(callDesktop("GetState")).rejects.toThrow(new Error(OUTSIDE_APP_MESSAGE));
    expect(OUTSIDE_APP_MESSAGE).toBe("请在桌面应用中运行");
  });

  it("passes arguments and returns the result", async () => {
    const calls = installFakeDesktop({ GetState: () => makeState({ phase: "正在查询" }) });
    await expect(callDesktop("GetState")).resolves.toMatchObject({ phase: "正在查询" });
    expect(calls).toHaveBeenCalledWith("GetState", []);
  });

  it.each([
    ["an Error", new Error("请先暂停监控"), "请先暂停监控"],
    ["a text", "请先选择产品", "请先选择产品"],
    ["a value", { code: 7 }, '{"code":7}'],
  ])("fails with the back end's text unchanged for %s", async (_, thrown, text) => {
    installFakeDesktop({
      Start: () => {
        throw thrown;
      },
    });
    await expect(callDesktop("Start")).rejects.toThrow(new Error(text));
  });
});
