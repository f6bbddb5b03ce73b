// The outside world of an end-to-end test, all on 127.0.0.1 and started by
// the test: a fake online store (both store sites), and a statistics service
// and release host that accept and record. Nothing reaches another host.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  path: string;
  query: URLSearchParams;
}

interface Answer {
  status: number;
  body: string;
  headers?: Record<string, string>;
}

async function listen(handler: (req: IncomingMessage, res: ServerResponse) => void): Promise<Server> {
  const server = createServer(handler);
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return server;
}

function baseOf(server: Server): string {
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
}

function close(server: Server): Promise<void> {
  server.closeAllConnections();
  return new Promise((done) => server.close(() => done()));
}

const AREA_PREFIXES = ["/hk", "/jp", "/sg", "/uk", "/au"];

/** The pickup layout the store answers with: stores with the display of each asked part. */
function pickupBody(store: string, parts: [string, string][]): string {
  const availability = Object.fromEntries(parts.map(([part, display]) => [part, { pickupDisplay: display }]));
  return JSON.stringify({ body: { stores: [{ storeNumber: store, partsAvailability: availability }] } });
}

/**
 * The online store. "/shop" is the warm-up page; the pickup endpoint answers
 * from a stock table (every part not in it "unavailable") unless a store is
 * throttled (429); every other page, the catalog's store list and buy pages
 * among them, is refused with 503. A request by postal code ("location")
 * stands for the store with that code, as the built-in directory lists it.
 */
export class FakeStore {
  readonly requests: RecordedRequest[] = [];
  private stock = new Map<string, string>();
  private throttled = new Set<string>();
  private storeAt = new Map<string, string>();
  private constructor(private readonly server: Server) {}

  /** Postal code of a store: its requests by location are about that store. */
  locate(store: string, postalCode: string): void {
    this.storeAt.set(postalCode, store);
  }

  static async start(): Promise<FakeStore> {
    let store: FakeStore | undefined;
    const server = await listen((req, res) => store?.serve(req, res));
    store = new FakeStore(server);
    return store;
  }

  get base(): string {
    return baseOf(this.server);
  }

  setStock(store: string, part: string, display: string): void {
    this.stock.set(`${store}.${part}`, display);
  }

  throttle(store: string): void {
    this.throttled.add(store);
  }

  pickupsOf(store: string): number {
    return this.requests.filter(
      (r) => r.path.endsWith("/shop/retail/pickup-message") && this.storeOf(r.query) === store,
    ).length;
  }

  stop(): Promise<void> {
    return close(this.server);
  }

  private serve(req: IncomingMessage, res: ServerResponse): void {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    this.requests.push({ method: req.method ?? "GET", path: url.pathname, query: url.searchParams });
    let route = url.pathname;
    for (const prefix of AREA_PREFIXES) if (route.startsWith(prefix + "/")) route = route.slice(prefix.length);
    const answer = this.answer(route, url.searchParams);
    res.writeHead(answer.status, { "Content-Type": "application/json", ...answer.headers });
    res.end(answer.body);
  }

  private storeOf(query: URLSearchParams): string {
    return query.get("store") ?? this.storeAt.get(query.get("location") ?? "") ?? "";
  }

  private answer(route: string, query: URLSearchParams): Answer {
    if (route === "/shop") {
      return { status: 200, body: "<html></html>", headers: { "Set-Cookie": "as_sid=e2e; Path=/" } };
    }
    if (route === "/shop/retail/pickup-message") {
      const store = this.storeOf(query);
      if (this.throttled.has(store)) return { status: 429, body: "" };
      const parts: [string, string][] = [];
      for (let i = 0; query.has(`parts.${i}`); i++) {
        const part = query.get(`parts.${i}`) ?? "";
        parts.push([part, this.stock.get(`${store}.${part}`) ?? "unavailable"]);
      }
      return { status: 200, body: pickupBody(store, parts) };
    }
    return { status: 503, body: "Service Unavailable" };
  }
}

/** The statistics service and the release host: POSTs are accepted, everything else is not found. */
export class FakeServices {
  readonly requests: RecordedRequest[] = [];
  private constructor(private readonly server: Server) {}

  static async start(): Promise<FakeServices> {
    let services: FakeServices | undefined;
    const server = await listen((req, res) => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      services?.requests.push({ method: req.method ?? "GET", path: url.pathname, query: url.searchParams });
      req.resume();
      req.on("end", () => {
        const accepted = req.method === "POST";
        res.writeHead(accepted ? 200 : 404, { "Content-Type": "application/json" });
        res.end(accepted ? "{}" : '{"message":"Not Found"}');
      });
    });
    services = new FakeServices(server);
    return services;
  }

  get base(): string {
    return baseOf(this.server);
  }

  stop(): Promise<void> {
    return close(this.server);
  }
}

/** The whole outside world of one test, and the program's environment pointing at it. */
export interface OutsideWorld {
  store: FakeStore;
  services: FakeServices;
  env: Record<string, string>;
  stop: () => Promise<void>;
}

export async function startOutsideWorld(): Promise<OutsideWorld> {
  const store = await FakeStore.start();
  const services = await FakeServices.start();
  return {
    store,
    services,
    env: {
      TINGCHAO_STORE_CN_BASE: store.base,
      TINGCHAO_STORE_GLOBAL_BASE: store.base,
      TINGCHAO_STATS_BASE: services.base,
      TINGCHAO_RELEASE_API: `${services.base}/repos/corvanto/tingchao/releases/latest`,
    },
    stop: async () => {
      await store.stop();
      await services.stop();
    },
  };
}
