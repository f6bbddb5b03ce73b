import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import type { ActionRunner } from "@/lib/action-runner";
import { callDesktop, errorText } from "@/lib/desktop";
import type { Catalog, Target } from "@/lib/records";

import { addTargets, getCatalog, refreshCatalog } from "../api/catalog";
import {
  choicesFor,
  defaultSelection,
  EMPTY_CATALOG,
  INITIAL_SELECTION,
  keepIfSame,
  type Selection,
  storesToAdd,
  withCapacity,
  withModel,
} from "../lib/selection";

export const PARTIAL_REFRESH_PREFIX = "更新未全部完成，已保留本地目录：";

/** The monitor asks one store every this many seconds. */
export const REQUEST_SPACING_SECONDS = 3;
/** A round longer than this is worth saying when targets are added. */
export const LONG_ROUND_SECONDS = 300;

/** About how long one round over the list takes: one request per store. */
function roundSeconds(items: Target[]): number {
  const stores = new Set(items.map((t) => `${t.area.ShortCode}:${t.store.StoreNumber}`));
  return stores.size * REQUEST_SPACING_SECONDS;
}

type Show = (text: string, error?: boolean) => void;

/**
 * The catalog of the selected area and the selection over it.
 *
 * Each area load takes a request number; an answer that arrives after a newer
 * load has started is dropped and leaves the flags to the newer load. The
 * first visit of an area in this window also refreshes it from the online
 * store; a failed refresh falls back to the local catalog and is tried again
 * on the next visit.
 */
export function useCatalog(show: Show, runner: ActionRunner) {
  const [catalog, setCatalog] = useState<Catalog>(EMPTY_CATALOG);
  const [selection, setSelection] = useState<Selection>(INITIAL_SELECTION);
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const requestNumber = useRef(0);
  const refreshedAreas = useRef(new Set<string>());
  const showRef = useRef(show);
  useEffect(() => {
    showRef.current = show;
  });

  const load = useCallback(async (area: string) => {
    const number = ++requestNumber.current;
    const superseded = () => requestNumber.current !== number;
    setLoading(true);
    setRefreshing(false);
    let failure: string | null = null;
    try {
      const local = await getCatalog(area);
      if (superseded()) return;
      setCatalog(local);
      setSelection(defaultSelection(local, area));
      if (!refreshedAreas.current.has(area)) {
        setRefreshing(true);
        try {
          const fresh = await refreshCatalog(area);
          if (superseded()) return;
          refreshedAreas.current.add(area);
          setCatalog((current) => keepIfSame(current, fresh));
        } catch (refreshError) {
          if (superseded()) return;
          try {
            const fallback = await getCatalog(area);
            if (superseded()) return;
            setCatalog((current) => keepIfSame(current, fallback));
            showRef.current(PARTIAL_REFRESH_PREFIX + errorText(refreshError), true);
          } catch (error) {
            if (superseded()) return;
            failure = errorText(error);
          }
        }
      }
    } catch (error) {
      if (superseded()) return;
      failure = errorText(error);
    }
    if (superseded()) return;
    if (failure !== null) showRef.current(failure, true);
    setRefreshing(false);
    setLoading(false);
  }, []);

  // Before the first paint rather than after it: the catalog is what the
  // loading cover waits for, and the back end answers while the page paints.
  useLayoutEffect(() => {
    void load(INITIAL_SELECTION.area);
  }, [load]);

  const choices = useMemo(() => choicesFor(catalog, selection), [catalog, selection]);

  const { run } = runner;

  const selectArea = useCallback(
    (area: string) => {
      setSelection((s) => ({ ...s, area }));
      void load(area);
    },
    [load],
  );
  const selectModel = useCallback(
    (model: string) => setSelection((s) => withModel(s, catalog.products, model)),
    [catalog.products],
  );
  const selectCapacity = useCallback(
    (capacity: string) => setSelection((s) => withCapacity(s, catalog.products, capacity)),
    [catalog.products],
  );
  const selectCode = useCallback((code: string) => setSelection((s) => ({ ...s, code })), []);
  const selectProvince = useCallback(
    (province: string) => setSelection((s) => ({ ...s, province, city: "", store: "" })),
    [],
  );
  const selectCity = useCallback((city: string) => setSelection((s) => ({ ...s, city, store: "" })), []);
  const selectStore = useCallback((store: string) => setSelection((s) => ({ ...s, store })), []);

  /** The catalog button: refresh the selected area now, keeping the selection. */
  const refresh = useCallback(() => {
    const area = selection.area;
    const number = requestNumber.current;
    const current = () => requestNumber.current === number;
    return run(async () => {
      setLoading(true);
      try {
        const fresh = await refreshCatalog(area);
        if (current()) setCatalog((c) => keepIfSame(c, fresh));
        showRef.current("产品和门店信息已增量更新");
      } catch (error) {
        try {
          const local = await getCatalog(area);
          if (current()) setCatalog((c) => keepIfSame(c, local));
        } catch {
          // The refresh's own failure is the one the user needs to see.
        }
        // The same words as the refresh on an area's first visit: the local
        // catalog stays in use.
        throw new Error(PARTIAL_REFRESH_PREFIX + errorText(error));
      } finally {
        if (current()) setLoading(false);
      }
    });
  }, [run, selection.area]);

  /** Adds the chosen product at the chosen store, or at every store in range. */
  const add = useCallback(() => {
    const stores = storesToAdd(selection, choices.storesInRange);
    const { area, code } = selection;
    return run(async () => {
      const n = await addTargets(area, stores, code);
      if (n === 0) {
        showRef.current("监控项已存在，无需重复添加");
        return;
      }
      // A long list makes a long round: one store every 3 seconds.
      const { items } = await callDesktop("GetState");
      const round = roundSeconds(items);
      showRef.current(
        round > LONG_ROUND_SECONDS
          ? `已添加 ${n} 项监控；列表共 ${round / REQUEST_SPACING_SECONDS} 家门店，每轮约需 ${Math.ceil(round / 60)} 分钟`
          : `已添加 ${n} 项监控`,
      );
    });
  }, [run, selection, choices.storesInRange]);

  return useMemo(
    () => ({
      catalog,
      selection,
      choices,
      loading,
      refreshing,
      selectArea,
      selectModel,
      selectCapacity,
      selectCode,
      selectProvince,
      selectCity,
      selectStore,
      refresh,
      add,
    }),
    [
      catalog,
      selection,
      choices,
      loading,
      refreshing,
      selectArea,
      selectModel,
      selectCapacity,
      selectCode,
      selectProvince,
      selectCity,
      selectStore,
      refresh,
      add,
    ],
  );
}

export type CatalogModel = ReturnType<typeof useCatalog>;
