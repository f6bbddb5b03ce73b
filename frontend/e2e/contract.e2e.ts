import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { METHOD_NAMES } from "../src/lib/method-names";
import { type HeadlessApp, startHeadless } from "./app-process";

// Every method the page types is bound in the real program. Each is called
// with more arguments than any method takes, so the program refuses the call
// before running anything.
describe("the typed methods and the program's method table", () => {
  let app: HeadlessApp;
  beforeAll(async () => {
    app = await startHeadless();
  });
  afterAll(async () => {
    if (app) expect(await app.stop()).toBe(0);
  });

  const call = (name: string) => {
    const url = new URL(app.url);
    return fetch(new URL(`/api/call/${name}`, url), {
      method: "POST",
      headers: { "X-Tingchao-Token": url.searchParams.get("token") ?? "", "Content-Type": "application/json" },
      body: JSON.stringify([null, null, null, null, null]),
    });
  };

  it.each(METHOD_NAMES.map((name) => [name]))("%s is bound", async (name) => {
    const response = await call(name);
    expect(response.status).not.toBe(404);
    const answer = (await response.json()) as { error?: string };
    expect(answer.error).toContain(name);
  });

  it("answers 404 for a name the page does not type", async () => {
    expect((await call("NoSuchMethod")).status).toBe(404);
  });
});
