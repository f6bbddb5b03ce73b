import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import drawnQrCodes from "virtual:shop-qr-codes";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ToastProvider } from "@/components/ui/toast";
import { deferred, type FakeHandlers, installFakeDesktop } from "@/testing/fake-desktop";

import { type QrEncoder, RAIL_STEP, SHOP_ITEMS, ShopRack } from "./index";
import { settle } from "@/testing/timers";

const [first, second] = SHOP_ITEMS as [(typeof SHOP_ITEMS)[number], (typeof SHOP_ITEMS)[number]];

function rack(encode: QrEncoder, prepare = true) {
  return (
    <ToastProvider>
      <main>
        <ShopRack encode={encode} prepare={prepare} />
      </main>
    </ToastProvider>
  );
}

function renderRack(encode: QrEncoder, handlers: FakeHandlers = {}) {
  const calls = installFakeDesktop(handlers);
  render(rack(encode));
  return calls;
}

const picture = (name: string) => `data:image/png;base64,${btoa(encodeURIComponent(name))}`;
const instantQr: QrEncoder = async (text) => picture(text);

let user: ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  vi.useFakeTimers();
  // Testing Library settles each user-event step on a zero-delay timer, which
  // it advances itself only when it recognises Jest's fake timers.
  vi.stubGlobal("jest", { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
  user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the rack", () => {
  it("shows the nine items in list order with their pictures and prices", () => {
    renderRack(instantQr);
    const rack = screen.getByRole("region", { name: "墨川的店最新商品" });
    const cards = within(rack).getAllByRole("button", { name: /，微信扫码购买$/ });
    expect(cards.map((b) => b.getAttribute("aria-label"))).toEqual(SHOP_ITEMS.map((i) => `${i.name}，微信扫码购买`));
    expect(SHOP_ITEMS).toHaveLength(9);
    for (const item of SHOP_ITEMS) {
      const card = within(rack).getByRole("button", { name: `${item.name}，微信扫码购买` });
      expect(within(card).getByRole("img", { name: item.name })).toBeInTheDocument();
      expect(card).toHaveTextContent(`¥${item.price}`);
      expect(within(rack).getByRole("button", { name: `扫码购买 ${item.name}` })).toBeInTheDocument();
    }
    expect(rack).toHaveTextContent(
      "如果帮到你抢到心仪的 iPhone，希望你也来我们店里买点喜欢的东西。商品及价格以小程序为准。",
    );
  });

  it.each([
    [false, "smooth"],
    [true, "instant"],
  ])("moves the rail by two cards (reduced motion: %s)", async (reduced, behavior) => {
    vi.stubGlobal("matchMedia", (query: string) => ({
      matches: reduced && query === "(prefers-reduced-motion: reduce)",
      media: query,
    }));
    const scrollBy = vi.fn();
    Element.prototype.scrollBy = scrollBy;
    renderRack(instantQr);
    await user.click(screen.getByRole("button", { name: "下一组商品" }));
    await user.click(screen.getByRole("button", { name: "上一组商品" }));
    expect(scrollBy.mock.calls).toEqual([[{ left: RAIL_STEP, behavior }], [{ left: -RAIL_STEP, behavior }]]);
    expect(RAIL_STEP).toBe(430);
  });
});

describe("the purchase dialog", () => {
  it("opens from either button with the focus on its close button, and closes three ways", async () => {
    renderRack(instantQr);
    const opens = [
      () => user.click(screen.getByRole("button", { name: `${first.name}，微信扫码购买` })),
      () => user.click(screen.getByRole("button", { name: `扫码购买 ${first.name}` })),
    ];
    const closes = [
      () => user.click(screen.getByRole("button", { name: "关闭购买二维码" })),
      () => user.keyboard("{Escape}"),
      () => user.click(screen.getByRole("dialog", { name: "微信小程序购买" }).parentElement!),
    ];
    for (const [k, close] of closes.entries()) {
      await opens[k % 2]!();
      const dialog = screen.getByRole("dialog", { name: "微信小程序购买" });
      expect(within(dialog).getByRole("button", { name: "关闭购买二维码" })).toHaveFocus();
      expect(within(dialog).getByRole("img", { name: "墨川的店" })).toBeInTheDocument();
      expect(dialog).toHaveTextContent(first.name);
      await close();
      expect(screen.queryByRole("dialog")).toBeNull();
    }
  });

  it("shows the code once it is ready, or says it is unavailable", async () => {
    const qr = deferred<string>();
    let encode: QrEncoder = () => qr.promise;
    renderRack((text) => encode(text));
    await user.click(screen.getByRole("button", { name: `${first.name}，微信扫码购买` }));
    const dialog = screen.getByRole("dialog", { name: "微信小程序购买" });
    expect(dialog).toHaveTextContent("正在生成二维码…");

    qr.resolve(picture(first.url));
    await settle();
    expect(within(dialog).getByRole("img", { name: `微信扫码购买 ${first.name}` })).toHaveAttribute(
      "src",
      picture(first.url),
    );
    expect(dialog).toHaveTextContent("手机微信扫一扫，进入这件商品的小程序页面。");

    await user.click(screen.getByRole("button", { name: "关闭购买二维码" }));
    encode = () => Promise.reject(new Error("too long"));
    await user.click(screen.getByRole("button", { name: `${second.name}，微信扫码购买` }));
    await settle();
    expect(screen.getByRole("dialog", { name: "微信小程序购买" })).toHaveTextContent(
      "二维码暂不可用，请点击下方购买按钮。",
    );
    expect(screen.queryByRole("img", { name: /^微信扫码购买 / })).toBeNull();
  });

  it.each(["first", "second"])(
    "never shows the first item's code in the second's dialog (%s answer first)",
    async (order) => {
      const pending = new Map<string, ReturnType<typeof deferred<string>>>();
      renderRack((text) => {
        const d = deferred<string>();
        pending.set(text, d);
        return d.promise;
      });
      await user.click(screen.getByRole("button", { name: `${first.name}，微信扫码购买` }));
      await user.click(screen.getByRole("button", { name: "关闭购买二维码" }));
      await user.click(screen.getByRole("button", { name: `${second.name}，微信扫码购买` }));
      const dialog = screen.getByRole("dialog", { name: "微信小程序购买" });

      const settleFirst = async () => {
        pending.get(first.url)!.resolve(picture(first.url));
        await settle();
        expect(within(dialog).queryByRole("img", { name: /^微信扫码购买 / })).toBeNull();
        expect(dialog).toHaveTextContent("正在生成二维码…");
      };
      const settleSecond = async () => {
        pending.get(second.url)!.resolve(picture(second.url));
        await settle();
      };
      if (order === "first") {
        await settleFirst();
        await settleSecond();
      } else {
        await settleSecond();
        pending.get(first.url)!.resolve(picture(first.url));
        await settle();
      }
      const image = within(dialog).getByRole("img", { name: `微信扫码购买 ${second.name}` });
      expect(image).toHaveAttribute("src", picture(second.url));
    },
  );

  it("encodes the codes ahead while idle and opens with the code drawn", async () => {
    const encoded: string[] = [];
    renderRack(async (text) => {
      encoded.push(text);
      return picture(text);
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(encoded).toEqual(SHOP_ITEMS.map((i) => i.url));
    await user.click(screen.getByRole("button", { name: `扫码购买 ${second.name}` }));
    expect(screen.getByRole("img", { name: `微信扫码购买 ${second.name}` })).toHaveAttribute(
      "src",
      picture(second.url),
    );
    expect(screen.queryByText("正在生成二维码…")).toBeNull();
    expect(encoded).toHaveLength(SHOP_ITEMS.length);
  });

  it("prepares no code while the page is starting, and all of them after", async () => {
    installFakeDesktop({});
    const encoded: string[] = [];
    const encode: QrEncoder = async (text) => {
      encoded.push(text);
      return picture(text);
    };
    const { rerender } = render(rack(encode, false));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(encoded).toEqual([]);
    rerender(rack(encode, true));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(encoded).toEqual(SHOP_ITEMS.map((i) => i.url));
  });

  it("shows every item's code drawn with the page at once, even right after start", async () => {
    const calls = installFakeDesktop({});
    render(
      <ToastProvider>
        <main>
          <ShopRack />
        </main>
      </ToastProvider>,
    );
    for (const item of SHOP_ITEMS) {
      await user.click(screen.getByRole("button", { name: `${item.name}，微信扫码购买` }));
      const image = within(screen.getByRole("dialog", { name: "微信小程序购买" })).getByRole("img", {
        name: `微信扫码购买 ${item.name}`,
      });
      expect(image.getAttribute("src")).toBe(drawnQrCodes[item.url]);
      expect(image.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
      await user.click(screen.getByRole("button", { name: "关闭购买二维码" }));
    }
    expect(new Set(SHOP_ITEMS.map((i) => drawnQrCodes[i.url])).size).toBe(SHOP_ITEMS.length);
    expect(calls).not.toHaveBeenCalled();
  });

  it("copies and opens the link directly, with toasts, and stays open on failures", async () => {
    let copyFails = false;
    const calls = renderRack(instantQr, {
      CopyShopProductLink: () => {
        if (copyFails) throw new Error("无界面模式不支持剪贴板");
        return null;
      },
      OpenShopProduct: () => {
        throw new Error("商品购买链接不可用");
      },
    });
    await user.click(screen.getByRole("button", { name: `${second.name}，微信扫码购买` }));
    await user.click(screen.getByRole("button", { name: "复制小程序购买链接" }));
    await settle();
    expect(screen.getByRole("status")).toHaveTextContent("小程序购买链接已复制");

    copyFails = true;
    await user.click(screen.getByRole("button", { name: "复制小程序购买链接" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("无界面模式不支持剪贴板");

    await user.click(screen.getByRole("button", { name: "用浏览器打开链接" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("商品购买链接不可用");
    expect(screen.getByRole("dialog", { name: "微信小程序购买" })).toBeInTheDocument();

    // Straight to the back end: no busy flag, no snapshot fetched afterwards.
    expect(calls.mock.calls).toEqual([
      ["CopyShopProductLink", [second.id]],
      ["CopyShopProductLink", [second.id]],
      ["OpenShopProduct", [second.id]],
    ]);
  });
});
