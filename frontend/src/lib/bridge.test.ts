import { describe, expect, it, vi } from "vitest";

import { createDesktop, type PostFn } from "./bridge";

function proxyOver(post: PostFn) {
  return createDesktop(["Echo", "Start"], post);
}

describe("the Desktop proxy", () => {
  it("is not a thenable, so awaiting it calls nothing", async () => {
    const post = vi.fn<PostFn>();
    const desktop = proxyOver(post);
    expect(desktop.then).toBeUndefined();
    expect(await desktop).toBe(desktop);
    expect(post).not.toHaveBeenCalled();
  });

  it("posts a bound name with its arguments and answers the result", async () => {
    const post = vi.fn<PostFn>(async (_name, args) => ({ result: args }));
    await expect(proxyOver(post).Echo?.("二", [1, null])).resolves.toEqual(["二", [1, null]]);
    expect(post).toHaveBeenCalledWith("Echo", ["二", [1, null]]);
  });

  it("fails a name the application did not bind without posting it", async () => {
    const post = vi.fn<PostFn>();
    await expect(proxyOver(post).Nope?.()).rejects.toThrow("未知方法：Nope");
    expect(post).not.toHaveBeenCalled();
  });

  it.each([
    ["an error answer", { error: "已在运行" }, "已在运行"],
    ["an answer without result", {}, "Start：没有返回结果"],
    ["no answer", null, "Start：没有返回结果"],
    ["a text instead of an object", "ok", "Start：没有返回结果"],
    ["an error that is not text", { error: 1 }, "Start：没有返回结果"],
  ])("turns %s into an error", async (_what, answer, message) => {
    await expect(proxyOver(async () => answer).Start?.()).rejects.toThrow(message);
  });

  it("answers null and other falsy results as they are", async () => {
    for (const result of [null, 0, false, ""]) {
      await expect(proxyOver(async () => ({ result })).Start?.()).resolves.toBe(result);
    }
  });

  it("passes a transport's own failure on", async () => {
    const failing: PostFn = async () => {
      throw new Error("HTTP 502");
    };
    await expect(proxyOver(failing).Start?.()).rejects.toThrow("HTTP 502");
  });
});
