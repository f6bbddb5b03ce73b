// Loopback services for tests/window_dialogs.sh: a store whose pickup
// endpoint finds every asked part available, a statistics service with a
// small day of records, and nothing else (every other path is refused).
// Prints "store <base>" and "stats <base>", then serves until killed.
import { createServer } from "node:http";

function hours(values) {
  return Array.from({ length: 24 }, (_, h) => values[h] ?? 0);
}

const day = {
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
      area: "cn", city: "深圳", stores: 2, count: 6, last_at: "2026-09-10T06:30:00Z",
      products: [{ model: "iPhone 16", color: "黑色", capacity: "128GB", count: 6,
        stores: ["深圳-深圳益田假日广场", "深圳-深圳万象城"], last_at: "2026-09-10T06:30:00Z" }],
    },
    {
      area: "hk", city: "香港", stores: 1, count: 3, last_at: "2026-09-10T01:02:03Z",
      products: [{ model: "iPhone 16 Pro", color: "沙漠色钛金属", capacity: "256GB", count: 3,
        stores: ["Causeway Bay"], last_at: "2026-09-10T01:02:03Z" }],
    },
  ],
  latest_at: "2026-09-10T06:30:00Z",
  options: { model: ["iPhone 16", "iPhone 16 Pro"], area: ["cn", "hk"], color: ["黑色"], capacity: ["128GB"] },
};

function listen(handler) {
  const server = createServer(handler);
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

const store = await listen((req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  if (url.pathname === "/shop") {
    res.writeHead(200, { "Content-Type": "text/html", "Set-Cookie": "as_sid=window; Path=/" });
    res.end("<html></html>");
    return;
  }
  if (url.pathname === "/shop/retail/pickup-message") {
    const parts = {};
    for (let i = 0; url.searchParams.has(`parts.${i}`); i++) {
      parts[url.searchParams.get(`parts.${i}`)] = { pickupDisplay: "available" };
    }
    // A request by postal code stands for the one watched store.
    const stores = [{ storeNumber: url.searchParams.get("store") ?? "R761", partsAvailability: parts }];
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ body: { stores } }));
    return;
  }
  res.writeHead(503);
  res.end();
});

const stats = await listen((req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  req.resume();
  req.on("end", () => {
    if (url.pathname === "/iphone-stock/api/stats") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(day));
    } else if (req.method === "POST" && url.pathname === "/api/iphone-stock/events") {
      res.writeHead(201);
      res.end("{}");
    } else {
      res.writeHead(404);
      res.end();
    }
  });
});

console.log(`store http://127.0.0.1:${store.address().port}`);
console.log(`stats http://127.0.0.1:${stats.address().port}`);
