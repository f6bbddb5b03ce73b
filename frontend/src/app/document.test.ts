import { describe, expect, it } from "vitest";

import indexHtml from "../../index.html?raw";

describe("the document", () => {
  const doc = new DOMParser().parseFromString(indexHtml, "text/html");

  it("is Simplified Chinese with the application's title and description", () => {
    expect(doc.documentElement.lang).toBe("zh-CN");
    expect(doc.title).toBe("墨川听潮 2026");
    expect(doc.querySelector('meta[name="description"]')?.getAttribute("content")).toBe(
      "听潮 Apple Store 门店库存监控",
    );
  });
});
