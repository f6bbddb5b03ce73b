import { RefreshCw } from "lucide-react";
import { memo, startTransition, useCallback, useEffect, useRef, useState } from "react";

import { Dialog, DialogClose, DialogLayer } from "@/components/ui/dialog";

import {
  areaName,
  barHeight,
  beijingDateTime,
  beijingTime,
  columnName,
  type FilterKey,
  peakHour,
  previewAlign,
  previewTitle,
  type StatsDocument,
  type StatsFilters,
} from "./stats-logic";
import { useStatistics } from "./use-statistics";

import "./statistics.css";

const SELECTS: { key: Exclude<FilterKey, "date" | "city" | "recent">; caption: string }[] = [
  { key: "model", caption: "型号" },
  { key: "area", caption: "地区" },
  { key: "color", caption: "颜色" },
  { key: "capacity", caption: "容量" },
];

/** Largest height of the card, in % of the window's. */
const CARD_HEIGHT_PERCENT = 86;

/** The statistics dialog; its state starts afresh on every opening. */
export function StatisticsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return <StatisticsContent onClose={onClose} />;
}

function StatisticsContent({ onClose }: { onClose: () => void }) {
  const { today, filters, doc, loading, error, refresh, setFilter } = useStatistics();
  const closeRef = useRef<HTMLButtonElement>(null);
  const chooseCity = useCallback((city: string) => setFilter("city", city), [setFilter]);

  return (
    <Dialog
      layer={DialogLayer.statistics}
      label="库存统计"
      width={820}
      maxHeightPercent={CARD_HEIGHT_PERCENT}
      className="stats"
      onOverlayClick={onClose}
      onEscape={onClose}
      initialFocus={closeRef}
      trapFocus
      returnFocus
    >
      <div className="stats-head">
        <div>
          <p className="stats-eyebrow">来自博客库存上报 · 北京时间</p>
          <h2 className="dialog-title stats-title">库存统计</h2>
        </div>
        <div className="stats-head-actions">
          {loading && doc && (
            <span role="status" className="stats-reloading">
              正在载入统计…
            </span>
          )}
          <button type="button" className="dialog-button dialog-button--text" disabled={loading} onClick={refresh}>
            <span className={loading ? "stats-spin" : "stats-still"} aria-hidden="true">
              <RefreshCw size={14} />
            </span>
            刷新
          </button>
          <DialogClose label="关闭库存统计" onClick={onClose} buttonRef={closeRef} />
        </div>
      </div>

      <div className="stats-filters">
        <label className="stats-field">
          <span className="stats-caption">日期</span>
          <input
            type="date"
            aria-label="统计日期"
            className="stats-control"
            value={filters.date}
            max={today}
            onChange={(event) => {
              const value = event.target.value;
              // Clearing the input, or a day after today, changes nothing.
              if (value && value <= today) setFilter("date", value);
            }}
          />
        </label>
        {SELECTS.map(({ key, caption }) => (
          <label key={key} className="stats-field">
            <span className="stats-caption">{caption}</span>
            <select
              aria-label={"统计" + caption}
              className="stats-control"
              value={filters[key]}
              onChange={(event) => setFilter(key, event.target.value)}
            >
              <option value="">{"全部" + caption}</option>
              {(doc?.options[key] ?? []).map((value) => (
                <option key={value} value={value}>
                  {key === "area" ? areaName(value) : value}
                </option>
              ))}
            </select>
          </label>
        ))}
      </div>

      <Period filters={filters} setFilter={setFilter} />

      {/* A reload keeps the previous document on screen, marked busy, so the
          reader keeps their place; the loading line stands alone only while
          there is nothing to show yet. */}
      {loading && !doc ? (
        <p role="status" className="stats-message">
          正在载入统计…
        </p>
      ) : error && !loading ? (
        <p role="alert" className="stats-message stats-error">
          {error}
        </p>
      ) : doc ? (
        <div aria-busy={loading}>
          <StatsBody doc={doc} onCity={chooseCity} />
        </div>
      ) : null}
    </Dialog>
  );
}

function Period({ filters, setFilter }: { filters: StatsFilters; setFilter: (key: FilterKey, value: string) => void }) {
  return (
    <div className="stats-period" role="group" aria-label="统计时段">
      <button
        type="button"
        className="stats-toggle"
        aria-pressed={filters.recent === ""}
        onClick={() => setFilter("recent", "")}
      >
        当日累计
      </button>
      <button
        type="button"
        className="stats-toggle"
        aria-pressed={filters.recent !== ""}
        onClick={() => setFilter("recent", "1")}
      >
        最近 1 小时
      </button>
      {filters.city && (
        <button type="button" className="stats-toggle stats-city-chip" onClick={() => setFilter("city", "")}>
          {filters.city + " ×"}
        </button>
      )}
    </div>
  );
}

const StatsBody = memo(function StatsBody({ doc, onCity }: { doc: StatsDocument; onCity: (city: string) => void }) {
  const peak = peakHour(doc.hourly);
  return (
    <>
      <div className="stats-metrics">
        <p className="stats-metric">
          <strong className="stats-figure">{doc.total}</strong>条有货检测记录
        </p>
        <p className="stats-metric">
          <strong className="stats-figure stats-figure--small">{doc.city_count}</strong>个城市有记录
        </p>
        <p className="stats-peak">{doc.total > 0 ? `${peak} 点记录最多` : "所选范围暂无记录"}</p>
      </div>
      <HourChart doc={doc} />
      {doc.products.length > 0 && (
        <section className="stats-section" aria-labelledby="stats-products">
          <h3 className="stats-subtitle" id="stats-products">
            检测到的机型 <span className="stats-hint">型号 · 颜色 · 容量</span>
          </h3>
          <ProductGrid products={doc.products} />
        </section>
      )}
      <section className="stats-section" aria-labelledby="stats-cities">
        <h3 className="stats-subtitle" id="stats-cities">
          城市排行 <span className="stats-hint">点击城市筛选统计</span>
        </h3>
        {doc.cities.length === 0 ? (
          <p className="stats-empty">暂无记录，可切换日期或筛选条件查看。</p>
        ) : (
          <CityRanking cities={doc.cities} firstLines={linesInView(doc.products.length)} onCity={onCity} />
        )}
      </section>
      <div className="stats-foot">
        <p>
          仅统计已上报的检测记录，同一分钟同地区、门店、SKU
          去重。记录数不等于放货批次或库存数量，也不代表全国全部门店；历史记录不代表实时有货。
        </p>
        <p>{"每 5 分钟自动刷新 · 最近数据：" + beijingDateTime(doc.latest_at)}</p>
      </div>
    </>
  );
});

function ProductGrid({ products }: { products: StatsDocument["products"] }) {
  const drawn = useDrawnCount(products, Math.min(products.length, productsInView()), allItems);
  return (
    <ul className="stats-products">
      {products.slice(0, drawn).map((p, i) => (
        <li key={i} className="stats-product">
          <div>
            <strong>{p.model}</strong>
            <div className="stats-small">{`${p.color} · ${p.capacity}`}</div>
          </div>
          <span className="stats-count">{`${p.count} 条`}</span>
        </li>
      ))}
    </ul>
  );
}

/** Largest height of a preview, in px. */
const PREVIEW_MAX_HEIGHT_PX = 230;
/** Gaps between the column and its preview (the preview's padding in statistics.css), in px. */
const PREVIEW_ABOVE_GAP_PX = 6;
/** Below the chart the gap also clears the hour labels. */
const PREVIEW_BELOW_GAP_PX = 24;
/** Space kept between a preview and the card's edge, in px. */
const PREVIEW_EDGE_PX = 8;
/** Least room above the column for a preview; with less it opens below the chart. */
const PREVIEW_MIN_ROOM_PX = 100;

/**
 * Fits a preview into the card, whose content scrolls: above its column as
 * high as the room there allows (at most its own largest height), or below
 * the chart when the card is scrolled so far that little room is left above.
 */
function placePreview(preview: HTMLDivElement | null): void {
  const column = preview?.parentElement;
  const card = preview?.closest('[role="dialog"]');
  if (!preview || !column || !card) return;
  const box = preview.firstElementChild as HTMLElement | null;
  if (!box) return;
  const columnBox = column.getBoundingClientRect();
  const cardBox = card.getBoundingClientRect();
  const above = columnBox.top - cardBox.top - PREVIEW_ABOVE_GAP_PX - PREVIEW_EDGE_PX;
  const below = cardBox.bottom - columnBox.bottom - PREVIEW_BELOW_GAP_PX - PREVIEW_EDGE_PX;
  const opensBelow = above < PREVIEW_MIN_ROOM_PX && below > above;
  preview.classList.toggle("stats-preview--below", opensBelow);
  box.style.maxHeight = `${Math.max(0, Math.min(PREVIEW_MAX_HEIGHT_PX, opensBelow ? below : above))}px`;
}

function HourChart({ doc }: { doc: StatsDocument }) {
  const [active, setActive] = useState<number | null>(null);
  return (
    <div className="stats-chart" role="group" aria-label="每小时检测记录数量" onMouseLeave={() => setActive(null)}>
      {doc.hourly.map((count, hour) => (
        <div key={hour} className="stats-column-wrap">
          <button
            type="button"
            className="stats-column"
            aria-label={columnName(hour, count)}
            aria-describedby={active === hour ? "stats-preview" : undefined}
            onMouseEnter={() => setActive(hour)}
            onFocus={() => setActive(hour)}
            onBlur={() => setActive((h) => (h === hour ? null : h))}
          >
            <span className="stats-bar" style={{ height: `${barHeight(count, doc.hourly)}px` }} />
          </button>
          {hour % 4 === 0 && (
            <span className="stats-hour" aria-hidden="true">
              {`${hour}时`}
            </span>
          )}
          {active === hour && (
            // The outer box reaches the column, so the pointer can move onto
            // the preview (and scroll it) without leaving the chart.
            <div
              id="stats-preview"
              role="tooltip"
              ref={placePreview}
              className={`stats-preview stats-preview--${previewAlign(hour)}`}
            >
              <div className="stats-preview-box">
                <p className="stats-preview-title">{previewTitle(hour, count)}</p>
                {count > 0 ? (
                  (doc.hourly_products[hour] ?? []).map((p, i) => (
                    <div key={i} className="stats-preview-item">
                      <strong>{p.model}</strong>
                      <div className="stats-small">{`${p.color} · ${p.capacity} · ${p.count} 条`}</div>
                    </div>
                  ))
                ) : (
                  <p className="stats-small">该小时暂无有货检测记录</p>
                )}
              </div>
            </div>
          )}
        </div>
      ))}
    </div>
  );
}

// The ranking can hold hundreds of cities with dozens of products each, and
// a busy day dozens of detected models: the rows that can be in view when
// the document arrives are drawn with it, the rest in later low-priority
// chunks, each after the frame that shows the rows before it, so that
// opening the dialog never blocks the page for long. Ranking chunks are
// measured in lines (a city's own line plus one per product), since a busy
// day lists every product in every city. A row scrolled into view before its
// chunk is drawn shows a frame later.
const MORE_LINES = 240;
/** Height of one line of the card's text, in px. */
const LINE_PX = 24;
/** Lines of the card above the detected models: heading, filters, period, metrics and chart. */
const LINES_ABOVE = 18;
/** Lines taken by one row of the detected-model cards (at most three to a row in the card's width). */
const LINES_PER_PRODUCT_ROW = 3;
const PRODUCTS_PER_ROW = 3;

/** Lines of text the card shows at its largest height. */
function cardLines(): number {
  return Math.floor((window.innerHeight * CARD_HEIGHT_PERCENT) / 100 / LINE_PX);
}

/** The detected-model cards that can be in view when the card opens (at least one row). */
function productsInView(): number {
  const rows = Math.max(1, Math.ceil((cardLines() - LINES_ABOVE) / LINES_PER_PRODUCT_ROW));
  return rows * PRODUCTS_PER_ROW;
}

/**
 * The lines of the ranking that can be in view when the card opens, below
 * the sections above it: none when the detected models fill the card.
 */
function linesInView(products: number): number {
  const above = LINES_ABOVE + Math.ceil(products / PRODUCTS_PER_ROW) * LINES_PER_PRODUCT_ROW;
  return Math.max(0, cardLines() - above);
}

/** The longest wait for an idle moment before the next chunk is drawn anyway, in ms. */
const IDLE_TIMEOUT_MS = 200;

/**
 * Runs `work` in the page's next idle period, which comes after the pending
 * frame has been produced, so that a chunk never delays the frame showing
 * the rows before it. Without idle callbacks, on a zero-delay timer. Returns
 * the cancel function.
 */
function whenIdle(work: () => void): () => void {
  if (typeof window.requestIdleCallback === "function") {
    const handle = window.requestIdleCallback(work, { timeout: IDLE_TIMEOUT_MS });
    return () => window.cancelIdleCallback(handle);
  }
  const timer = window.setTimeout(work, 0);
  return () => window.clearTimeout(timer);
}

/**
 * How many of `items` are drawn: `first` with a new list, then up to
 * `next(items, drawn)` in each later chunk until all are.
 */
function useDrawnCount<T>(
  items: readonly T[],
  first: number,
  next: (items: readonly T[], drawn: number) => number,
): number {
  const [shown, setShown] = useState(() => ({ items, limit: first }));
  let limit = shown.limit;
  if (shown.items !== items) {
    limit = first;
    setShown({ items, limit });
  }
  useEffect(() => {
    if (limit >= items.length) return;
    return whenIdle(() =>
      startTransition(() => setShown((s) => (s.items === items ? { ...s, limit: next(items, s.limit) } : s))),
    );
  }, [limit, items, next]);
  return limit;
}

const allItems = (items: readonly unknown[]) => items.length;
const nextCities = (cities: readonly StatsDocument["cities"][number][], drawn: number) =>
  rowsWithin(cities, drawn, MORE_LINES);

/** The number of cities after `from` whose lines fit in `budget` (at least one). */
function rowsWithin(cities: readonly StatsDocument["cities"][number][], from: number, budget: number): number {
  let end = from;
  let lines = 0;
  while (end < cities.length) {
    lines += 1 + cities[end]!.products.length;
    if (lines > budget && end > from) break;
    end++;
  }
  return end;
}

function CityRanking({
  cities,
  firstLines,
  onCity,
}: {
  cities: StatsDocument["cities"];
  firstLines: number;
  onCity: (city: string) => void;
}) {
  const limit = useDrawnCount(cities, rowsWithin(cities, 0, firstLines), nextCities);
  const top = cities[0]?.count ?? 0;
  return (
    <ol className="stats-cities">
      {cities.slice(0, limit).map((city, i) => (
        <li key={`${city.area}:${city.city}:${i}`} className="stats-city-item">
          <CityRow city={city} rank={i + 1} top={top} onCity={onCity} />
        </li>
      ))}
    </ol>
  );
}

function CityRow({
  city,
  rank,
  top,
  onCity,
}: {
  city: StatsDocument["cities"][number];
  rank: number;
  top: number;
  onCity: (city: string) => void;
}) {
  const share = top > 0 ? Math.min(100, (city.count / top) * 100) : 0;
  return (
    <button type="button" className="stats-city" onClick={() => onCity(city.city)}>
      <span className="stats-rank">{String(rank).padStart(2, "0")}</span>
      <span className="stats-city-main">
        <strong className="stats-city-name">{city.city}</strong>
        <span className="stats-small">{`${areaName(city.area)} · ${city.stores} 家门店有记录`}</span>
        {city.products.map((p, i) => (
          <span key={i} className="stats-city-product">
            <span>{`${p.model} · ${p.color} · ${p.capacity}`}</span>
            <span className="stats-small">
              {`${p.count} 条 · ${p.stores.join("、")}` + (p.last_at ? ` · 最近 ${beijingTime(p.last_at)}` : "")}
            </span>
          </span>
        ))}
        <span className="stats-city-bar" style={{ width: `${share}%` }} />
      </span>
      <span className="stats-city-side">
        <span className="stats-count">{`${city.count} 条`}</span>
        <span className="stats-small">{"最近 " + beijingTime(city.last_at)}</span>
      </span>
    </button>
  );
}
