import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { ActionRunner } from "@/lib/action-runner";
import type { Catalog } from "@/lib/records";
import { callsOf, deferred, installFakeDesktop, makeCatalog, makeStore } from "@/testing/fake-desktop";

import { PARTIAL_REFRESH_PREFIX, useCatalog } from "./use-catalog";

const runner: ActionRunner = {
  busy: false,
  run: async (work) => {
    try {
      await work();
      return true;
    } catch {
      return false;
    }
  },
};

const settle = () => act(async () => {});

function areaCatalog(area: string, storeName: string): Catalog {
  return makeCatalog({ stores: [makeStore(`${area}1`, storeName, area === "cn" ? "广东" : "", "城")] });
}

describe("useCatalog", () => {
  it("loads cn, refreshes it once, and drops the answers of a superseded load", async () => {
    const gets: Record<string, ReturnType<typeof deferred<Catalog>>[]> = { cn: [], hk: [], jp: [] };
    const calls = installFakeDesktop({
      GetCatalog: (area) => {
        const d = deferred<Catalog>();
        gets[area]?.push(d);
        return d.promise;
      },
      RefreshCatalog: (area) => areaCatalog(area, `${area} 新`),
    });
    const show = vi.fn();
    const { result } = renderHook(() => useCatalog(show, runner));
    expect(result.current.loading).toBe(true);
    expect(callsOf(calls, "GetCatalog")).toEqual([["cn"]]);

    // Two area changes before the first answer: only the newest load counts.
    act(() => result.current.selectArea("hk"));
    act(() => result.current.selectArea("jp"));
    gets.jp?.[0]?.resolve(areaCatalog("jp", "jp 本地"));
    await settle();
    gets.hk?.[0]?.resolve(areaCatalog("hk", "hk 本地"));
    gets.cn?.[0]?.resolve(areaCatalog("cn", "cn 本地"));
    await settle();

    expect(result.current.selection.area).toBe("jp");
    expect(result.current.catalog.stores[0]?.CityStoreName).toBe("jp 新");
    expect(result.current.loading).toBe(false);
    expect(result.current.refreshing).toBe(false);
    expect(callsOf(calls, "RefreshCatalog")).toEqual([["jp"]]);
    expect(show).not.toHaveBeenCalled();
  });

  it("keeps the local catalog after a failed refresh, says so, and tries again on the next visit", async () => {
    let refreshFails = true;
    const calls = installFakeDesktop({
      GetCatalog: (area) => areaCatalog(area, `${area} 本地`),
      RefreshCatalog: (area) => {
        if (refreshFails) throw new Error("连接超时");
        return areaCatalog(area, `${area} 新`);
      },
    });
    const show = vi.fn();
    const { result } = renderHook(() => useCatalog(show, runner));
    await settle();
    expect(show).toHaveBeenCalledWith(PARTIAL_REFRESH_PREFIX + "连接超时", true);
    expect(PARTIAL_REFRESH_PREFIX).toBe("更新未全部完成，已保留本地目录：");
    expect(callsOf(calls, "GetCatalog")).toEqual([["cn"], ["cn"]]);
    expect(result.current.catalog.stores[0]?.CityStoreName).toBe("cn 本地");
    expect(result.current.loading).toBe(false);

    refreshFails = false;
    act(() => result.current.selectArea("hk"));
    await settle();
    act(() => result.current.selectArea("cn"));
    await settle();
    expect(result.current.catalog.stores[0]?.CityStoreName).toBe("cn 新");
    // Back in hk, refreshed since the window opened: the local catalog only.
    act(() => result.current.selectArea("hk"));
    await settle();
    expect(callsOf(calls, "RefreshCatalog")).toEqual([["cn"], ["hk"], ["cn"]]);
    expect(callsOf(calls, "GetCatalog").at(-1)).toEqual(["hk"]);
  });

  it("keeps the selection when the refreshed catalog arrives", async () => {
    const refresh = deferred<Catalog>();
    installFakeDesktop({ GetCatalog: () => makeCatalog(), RefreshCatalog: () => refresh.promise });
    const { result } = renderHook(() => useCatalog(vi.fn(), runner));
    await settle();
    expect(result.current.refreshing).toBe(true);
    expect(result.current.loading).toBe(true);
    expect(result.current.selection).toMatchObject({ model: "iPhone Duo", province: "广东" });
    refresh.resolve(makeCatalog({ stores: [makeStore("R1", "新店", "北京", "北京")] }));
    await settle();
    expect(result.current.selection).toMatchObject({ model: "iPhone Duo", province: "广东" });
    expect(result.current.refreshing).toBe(false);
  });

  it("drops the catalog button's answer once a newer area load has started, and leaves the flags to it", async () => {
    const refreshes: Record<string, ReturnType<typeof deferred<Catalog>>> = {};
    let mounted = false;
    installFakeDesktop({
      GetCatalog: (area) => areaCatalog(area, `${area} 本地`),
      RefreshCatalog: (area) => {
        if (!mounted) return areaCatalog(area, `${area} 新`);
        refreshes[area] = deferred<Catalog>();
        return refreshes[area].promise;
      },
    });
    const { result } = renderHook(() => useCatalog(vi.fn(), runner));
    await settle();
    mounted = true;

    let pressed: Promise<boolean> | undefined;
    act(() => {
      pressed = result.current.refresh();
    });
    act(() => result.current.selectArea("hk"));
    await settle();
    expect(result.current.refreshing).toBe(true);

    // The button's answer for cn arrives while hk is still being refreshed.
    refreshes.cn?.resolve(areaCatalog("cn", "cn 晚到"));
    await settle();
    await pressed;
    expect(result.current.catalog.stores[0]?.CityStoreName).toBe("hk 本地");
    expect(result.current.loading).toBe(true);
    expect(result.current.refreshing).toBe(true);

    refreshes.hk?.resolve(areaCatalog("hk", "hk 新"));
    await settle();
    expect(result.current.catalog.stores[0]?.CityStoreName).toBe("hk 新");
    expect(result.current.loading).toBe(false);
    expect(result.current.refreshing).toBe(false);
  });

  it("shows the failure of the first GetCatalog and of the fallback", async () => {
    installFakeDesktop({
      GetCatalog: () => {
        throw new Error("目录文件损坏");
      },
    });
    const show = vi.fn();
    const { result } = renderHook(() => useCatalog(show, runner));
    await settle();
    expect(show).toHaveBeenCalledWith("目录文件损坏", true);
    expect(result.current.loading).toBe(false);

    let gets = 0;
    installFakeDesktop({
      GetCatalog: () => {
        if (++gets > 1) throw new Error("第二次读取失败");
        return makeCatalog();
      },
      RefreshCatalog: () => {
        throw new Error("网络不可用");
      },
    });
    show.mockClear();
    act(() => result.current.selectArea("hk"));
    await settle();
    expect(show.mock.calls).toEqual([["第二次读取失败", true]]);
    expect(result.current.loading).toBe(false);
  });
});
