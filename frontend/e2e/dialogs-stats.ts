// A statistics service on 127.0.0.1 for the dialogs' end-to-end tests: it
// records every observation report (POST /api/iphone-stock/events) and every
// statistics query (GET /iphone-stock/api/stats), and answers queries with
// the document the test sets.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface StatsQuery {
  raw: string;
  params: URLSearchParams;
}

export class FakeStatistics {
  readonly events: Record<string, unknown>[] = [];
  readonly queries: StatsQuery[] = [];
  /** The document answered to every query. */
  document: unknown = {};
  /** The service's time to answer a query, in ms: none on loopback, tens to hundreds over the internet. */
  answerDelayMs = 0;
  private constructor(private readonly server: Server) {}

  static async start(): Promise<FakeStatistics> {
    let self: FakeStatistics | undefined;
    const server = createServer((req, res) => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      let body = "";
      req.setEncoding("utf8");
      req.on("data", (chunk: string) => (body += chunk));
      req.on("end", () => {
        if (!self) return;
        if (req.method === "POST" && url.pathname === "/api/iphone-stock/events") {
          self.events.push(JSON.parse(body) as Record<string, unknown>);
          res.writeHead(201, { "Content-Type": "application/json" });
          res.end("{}");
          return;
        }
        if (req.method === "GET" && url.pathname === "/iphone-stock/api/stats") {
          self.queries.push({ raw: url.search, params: url.searchParams });
          const answer = JSON.stringify(self.document);
          const send = () => {
            res.writeHead(200, { "Content-Type": "application/json" });
            res.end(answer);
          };
          if (self.answerDelayMs > 0) setTimeout(send, self.answerDelayMs);
          else send();
          return;
        }
        res.writeHead(404);
        res.end();
      });
    });
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    self = new FakeStatistics(server);
    return self;
  }

  get base(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  /** Stops answering: the port is closed, like a service that is down. */
  stop(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((done) => this.server.close(() => done()));
  }
}

function hours(values: Record<number, number>): number[] {
  return Array.from({ length: 24 }, (_, h) => values[h] ?? 0);
}

/** A small believable day: two cities, peak at 9 (tied with 14). */
export function seededDocument(): Record<string, unknown> {
  return {
    total: 9,
    city_count: 2,
    hourly: hours({ 9: 4, 14: 4, 21: 1 }),
    hourly_products: Array.from({ length: 24 }, (_, h) =>
      h === 9 ? [{ model: "iPhone 16", color: "黑色", capacity: "128GB", count: 4 }] : [],
    ),
    products: [
      { model: "iPhone 16", color: "黑色", capacity: "128GB", count: 6 },
      { model: "iPhone 16 Pro", color: "沙漠色钛金属", capacity: "256GB", count: 3 },
    ],
    cities: [
      {
        area: "cn",
        city: "深圳",
        stores: 2,
        count: 6,
        last_at: "2026-09-10T06:30:00Z",
        products: [
          {
            model: "iPhone 16",
            color: "黑色",
            capacity: "128GB",
            count: 6,
            stores: ["深圳-深圳益田假日广场", "深圳-深圳万象城"],
            last_at: "2026-09-10T06:30:00Z",
          },
        ],
      },
      {
        area: "hk",
        city: "香港",
        stores: 1,
        count: 3,
        last_at: "2026-09-10T01:02:03Z",
        products: [
          {
            model: "iPhone 16 Pro",
            color: "沙漠色钛金属",
            capacity: "256GB",
            count: 3,
            stores: ["Causeway Bay"],
            last_at: "2026-09-10T01:02:03Z",
          },
        ],
      },
    ],
    latest_at: "2026-09-10T06:30:00Z",
    options: {
      model: ["iPhone 16", "iPhone 16 Pro"],
      area: ["cn", "hk"],
      color: ["黑色", "沙漠色钛金属"],
      capacity: ["128GB", "256GB"],
    },
  };
}

/** A heavy day: `cities` cities with three products each, 20 products in every hour. */
export function heavyDocument(cities = 300, perHour = 20): Record<string, unknown> {
  const product = (i: number) => ({
    model: `iPhone ${16 + (i % 3)}${i % 2 ? " Pro" : ""}`,
    color: ["黑色", "白色", "深蓝色", "沙漠色钛金属"][i % 4]!,
    capacity: ["128GB", "256GB", "512GB", "1TB"][i % 4]!,
  });
  const list = Array.from({ length: cities }, (_, c) => ({
    area: ["cn", "hk", "jp", "sg", "us", "uk", "au"][c % 7]!,
    city: `城市${String(c + 1).padStart(3, "0")}`,
    stores: 1 + (c % 5),
    count: 1000 - c * 3,
    last_at: `2026-09-10T0${c % 10}:1${c % 6}:00Z`,
    products: [0, 1, 2].map((k) => ({
      ...product(c + k),
      count: 10 + k,
      stores: [`门店${c}-a`, `门店${c}-b`],
      last_at: "2026-09-10T05:00:00Z",
    })),
  }));
  return {
    total: list.reduce((n, c) => n + c.count, 0),
    city_count: cities,
    hourly: Array.from({ length: 24 }, (_, h) => 100 + ((h * 37) % 90)),
    hourly_products: Array.from({ length: 24 }, (_, h) =>
      Array.from({ length: perHour }, (_, i) => ({ ...product(h + i), count: 1 + i })),
    ),
    products: Array.from({ length: 40 }, (_, i) => ({ ...product(i), count: 50 - i })),
    cities: list,
    latest_at: "2026-09-10T09:59:00Z",
    options: {
      model: ["iPhone 16", "iPhone 16 Pro", "iPhone 17", "iPhone 17 Pro", "iPhone 18"],
      area: ["cn", "hk", "jp", "sg", "us", "uk", "au"],
      color: ["黑色", "白色", "深蓝色", "沙漠色钛金属"],
      capacity: ["128GB", "256GB", "512GB", "1TB"],
    },
  };
}

/**
 * A day of one million in-stock records as the statistics service answers it:
 * the reports of the service's load benchmark (bench/stats_load.cpp: 150
 * stores in 60 cities across the seven areas, 24 products) spread over every
 * minute of the day, so every city lists every product with its stores and
 * every hour lists every product.
 */
export function millionRecordDay(): Record<string, unknown> {
  const records = 1_000_000;
  const stores = 150;
  const cityCount = 60;
  const products = 24;
  const models = ["iPhone 18", "iPhone 18 Pro", "iPhone 18 Pro Max", "iPhone Air 2"];
  const capacities = ["256GB", "512GB", "1TB"];
  const colors = ["深蓝色", "银色"];
  const product = (p: number) => ({
    model: models[p % 4]!,
    capacity: capacities[Math.floor(p / 4) % 3]!,
    color: colors[Math.floor(p / 12) % 2]!,
  });
  const areas = ["cn", "hk", "jp", "sg", "us", "uk", "au"];
  // Store s lies in city s % 60, area s % 7; records spread evenly over
  // stores and products, with a little skew so the ranking is not flat.
  const perPair = records / (stores * products);
  const cities = Array.from({ length: cityCount }, (_, c) => {
    const own = Array.from({ length: stores }, (_, s) => s).filter((s) => s % cityCount === c);
    const names = own.map((s) => `城市${c}-门店${s}`);
    const list = Array.from({ length: products }, (_, p) => ({
      ...product(p),
      count: Math.round((perPair * own.length * (1 + ((c + p) % 5) / 10)) / 1.2),
      stores: names,
      last_at: `2026-09-10T15:5${p % 10}:00Z`,
    })).sort((a, b) => b.count - a.count);
    return {
      area: areas[own[0]! % 7]!,
      city: `城市${c}`,
      stores: own.length,
      count: list.reduce((n, x) => n + x.count, 0),
      last_at: "2026-09-10T15:59:00Z",
      products: list,
    };
  }).sort((a, b) => b.count - a.count);
  const total = records;
  const hourly = Array.from({ length: 24 }, (_, h) => Math.round((total / 24) * (0.7 + ((h * 7) % 12) / 20)));
  const byProduct = Array.from({ length: products }, (_, p) => ({
    ...product(p),
    count: cities.reduce(
      (n, c) =>
        n +
        c.products.find(
          (x) => x.model === product(p).model && x.capacity === product(p).capacity && x.color === product(p).color,
        )!.count,
      0,
    ),
  })).sort((a, b) => b.count - a.count);
  return {
    total,
    city_count: cityCount,
    hourly,
    hourly_products: hourly.map((n) =>
      Array.from({ length: products }, (_, p) => ({ ...product(p), count: Math.round(n / products) })),
    ),
    products: byProduct,
    cities,
    latest_at: "2026-09-10T15:59:00Z",
    options: { model: models, area: areas, color: colors, capacity: capacities },
  };
}
