import { type RefObject, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import type { ActionRunner } from "@/lib/action-runner";
import { errorText } from "@/lib/desktop";
import type { Catalog, Target } from "@/lib/records";

import { addTargets, getCatalog, getWatchedTargets, refreshCatalog } from "../api/catalog";
import {
  type Choices,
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

type Show = (text: string, error?: boolean) => void;

/** What the page shows of the catalog. */
interface CatalogView {
  catalog: Catalog;
  selection: Selection;
  /** The area's catalog is being read (the drop-downs wait for it). */
  loading: boolean;
  /** The area's first visit in this window is refreshing it from the online store. */
  refreshing: boolean;
}

/** The drop-downs' changes; each keeps what the new choice still allows. */
export interface SelectionChanges {
  /** Also loads the area's catalog. */
  selectArea: (area: string) => void;
  selectModel: (model: string) => void;
  selectCapacity: (capacity: string) => void;
  selectCode: (code: string) => void;
  selectProvince: (province: string) => void;
  selectCity: (city: string) => void;
  selectStore: (store: string) => void;
}

export interface CatalogModel extends CatalogView, SelectionChanges {
  choices: Choices;
  /** The catalog button: refreshes the selected area now, keeping the selection. */
  refresh: () => Promise<boolean>;
  /** Adds the chosen product at the chosen store, or at every store in range. */
  add: () => Promise<boolean>;
}

type ChangeView = (change: Partial<CatalogView> | ((view: CatalogView) => Partial<CatalogView>)) => void;

const INITIAL_VIEW: CatalogView = {
  catalog: EMPTY_CATALOG,
  selection: INITIAL_SELECTION,
  loading: true,
  refreshing: false,
};

/** `view` with `change` applied; `view` itself when nothing differs, so that nothing redraws. */
function changed(view: CatalogView, change: Partial<CatalogView>): CatalogView {
  const keys = Object.keys(change) as (keyof CatalogView)[];
  return keys.some((key) => view[key] !== change[key]) ? { ...view, ...change } : view;
}

/** A catalog received again unchanged keeps the one on screen. */
const withCatalog = (next: Catalog) => (view: CatalogView) => ({ catalog: keepIfSame(view.catalog, next) });

type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

/** The answer of a call, or what it failed with. */
function outcome<T>(call: Promise<T>): Promise<Outcome<T>> {
  return call.then(
    (value) => ({ ok: true, value }),
    (error: unknown) => ({ ok: false, error }),
  );
}

/** About how long one round over the list takes: one request per store. */
function roundSeconds(items: Target[]): number {
  const stores = new Set(items.map((t) => `${t.area.ShortCode}:${t.store.StoreNumber}`));
  return stores.size * REQUEST_SPACING_SECONDS;
}

/** The toast after `n` targets were added; a long list makes a long round. */
function addedText(n: number, items: Target[]): string {
  const round = roundSeconds(items);
  return round > LONG_ROUND_SECONDS
    ? `已添加 ${n} 项监控；列表共 ${round / REQUEST_SPACING_SECONDS} 家门店，每轮约需 ${Math.ceil(round / 60)} 分钟`
    : `已添加 ${n} 项监控`;
}

function useCatalogView(): [CatalogView, ChangeView] {
  const [view, setView] = useState(INITIAL_VIEW);
  const change = useCallback<ChangeView>(
    (change) => setView((v) => changed(v, typeof change === "function" ? change(v) : change)),
    [],
  );
  return [view, change];
}

/**
 * Loading an area: its local catalog with the default selection, then, on
 * the area's first visit in this window, the catalog refreshed from the
 * online store. A failed refresh falls back to the local catalog, says so,
 * and is tried again on the next visit.
 *
 * Each load takes a request number; an answer that arrives after a newer
 * load has started is dropped and leaves the flags to the newer load.
 */
function useAreaLoad(change: ChangeView, show: RefObject<Show>) {
  const requests = useRef(0);
  const refreshedAreas = useRef(new Set<string>());

  /** The refresh of a first visit; the failure to show, or null. */
  const refreshFirstVisit = useCallback(
    async (area: string, superseded: () => boolean): Promise<string | null> => {
      change({ refreshing: true });
      const fresh = await outcome(refreshCatalog(area));
      if (superseded()) return null;
      if (fresh.ok) {
        refreshedAreas.current.add(area);
        change(withCatalog(fresh.value));
        return null;
      }
      const local = await outcome(getCatalog(area));
      if (superseded()) return null;
      if (!local.ok) return errorText(local.error);
      change(withCatalog(local.value));
      show.current(PARTIAL_REFRESH_PREFIX + errorText(fresh.error), true);
      return null;
    },
    [change, show],
  );

  const load = useCallback(
    async (area: string) => {
      const number = ++requests.current;
      const superseded = () => requests.current !== number;
      change({ loading: true, refreshing: false });
      const local = await outcome(getCatalog(area));
      if (superseded()) return;
      let failure: string | null = null;
      if (!local.ok) {
        failure = errorText(local.error);
      } else {
        change({ catalog: local.value, selection: defaultSelection(local.value, area) });
        if (!refreshedAreas.current.has(area)) failure = await refreshFirstVisit(area, superseded);
        if (superseded()) return;
      }
      if (failure !== null) show.current(failure, true);
      change({ loading: false, refreshing: false });
    },
    [change, show, refreshFirstVisit],
  );

  return { load, requests };
}

function useSelectionChanges(change: ChangeView, load: (area: string) => Promise<void>): SelectionChanges {
  return useMemo(() => {
    const select = (next: (view: CatalogView) => Selection) => change((view) => ({ selection: next(view) }));
    return {
      selectArea: (area) => {
        select(({ selection }) => ({ ...selection, area }));
        void load(area);
      },
      selectModel: (model) => select(({ selection, catalog }) => withModel(selection, catalog.products, model)),
      selectCapacity: (capacity) =>
        select(({ selection, catalog }) => withCapacity(selection, catalog.products, capacity)),
      selectCode: (code) => select(({ selection }) => ({ ...selection, code })),
      selectProvince: (province) => select(({ selection }) => ({ ...selection, province, city: "", store: "" })),
      selectCity: (city) => select(({ selection }) => ({ ...selection, city, store: "" })),
      selectStore: (store) => select(({ selection }) => ({ ...selection, store })),
    };
  }, [change, load]);
}

/**
 * The catalog button's refresh of `area`. A failure keeps the local catalog
 * and fails the action with the same words as a first visit's refresh.
 * An answer after a newer area load is dropped.
 */
function useRefresh(
  area: string,
  change: ChangeView,
  requests: RefObject<number>,
  show: RefObject<Show>,
  { run }: ActionRunner,
) {
  return useCallback(() => {
    const number = requests.current;
    const current = () => requests.current === number;
    return run(async () => {
      change({ loading: true });
      const fresh = await outcome(refreshCatalog(area));
      if (fresh.ok) {
        if (current()) change(withCatalog(fresh.value));
        show.current("产品和门店信息已增量更新");
      } else {
        // The refresh's own failure is the one the user needs to see.
        const local = await outcome(getCatalog(area));
        if (local.ok && current()) change(withCatalog(local.value));
      }
      if (current()) change({ loading: false });
      if (!fresh.ok) throw new Error(PARTIAL_REFRESH_PREFIX + errorText(fresh.error));
    });
  }, [run, area, change, requests, show]);
}

function useAdd(selection: Selection, choices: Choices, show: RefObject<Show>, { run }: ActionRunner) {
  return useCallback(() => {
    const stores = storesToAdd(selection, choices.storesInRange);
    const { area, code } = selection;
    return run(async () => {
      const n = await addTargets(area, stores, code);
      if (n === 0) {
        show.current("监控项已存在，无需重复添加");
        return;
      }
      show.current(addedText(n, await getWatchedTargets()));
    });
  }, [run, selection, choices.storesInRange, show]);
}

/**
 * The catalog of the selected area and the selection over it: the area's
 * load, the drop-downs' changes, the catalog button's refresh and the add.
 */
export function useCatalog(show: Show, runner: ActionRunner): CatalogModel {
  const [view, change] = useCatalogView();
  const showRef = useRef(show);
  useEffect(() => {
    showRef.current = show;
  });

  const { load, requests } = useAreaLoad(change, showRef);
  // Before the first paint rather than after it: the catalog is what the
  // loading cover waits for, and the back end answers while the page paints.
  useLayoutEffect(() => {
    void load(INITIAL_SELECTION.area);
  }, [load]);

  const choices = useMemo(() => choicesFor(view.catalog, view.selection), [view.catalog, view.selection]);
  const selectionChanges = useSelectionChanges(change, load);
  const refresh = useRefresh(view.selection.area, change, requests, showRef, runner);
  const add = useAdd(view.selection, choices, showRef, runner);

  return useMemo(
    () => ({ ...view, choices, ...selectionChanges, refresh, add }),
    [view, choices, selectionChanges, refresh, add],
  );
}
