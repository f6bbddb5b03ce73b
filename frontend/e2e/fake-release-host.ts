// The loopback release host (tests/fakes, built as fake_release_host) for
// the update and shop end-to-end tests, and the environment that points every
// outside address of the program at it, so that nothing leaves loopback.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { createInterface } from "node:readline";

import type { Page } from "playwright-core";

import { programPath } from "./app-process";

export interface ReleaseOptions {
  /** Tag of the latest release, "v2.1.0". */
  tag: string;
  name?: string;
  notes?: string;
  packageSize?: number;
}

export interface FakeReleaseHost {
  /** "http://127.0.0.1:PORT" */
  base: string;
  /** TINGCHAO_* addresses of the release API, the store sites and the statistics service, all here. */
  env: Record<string, string>;
  stop: () => Promise<void>;
}

function hostPath(): string {
  const path =
    process.env.TINGCHAO_FAKE_RELEASE_HOST ?? resolve(dirname(programPath()), "../../tests/fakes/fake_release_host");
  if (!existsSync(path)) throw new Error(`no fake_release_host at ${path}; set TINGCHAO_FAKE_RELEASE_HOST`);
  return path;
}

export async function startFakeReleaseHost(release: ReleaseOptions): Promise<FakeReleaseHost> {
  const args = ["--tag", release.tag];
  if (release.name !== undefined) args.push("--name", release.name);
  if (release.notes !== undefined) args.push("--notes", release.notes);
  if (release.packageSize !== undefined) args.push("--package-size", String(release.packageSize));
  const child = spawn(hostPath(), args, { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise<void>((done) => child.on("exit", () => done()));
  const line = await new Promise<string>((done, fail) => {
    const timer = setTimeout(() => fail(new Error("fake_release_host printed nothing within 10 s")), 10_000);
    createInterface({ input: child.stdout }).once("line", (text) => {
      clearTimeout(timer);
      done(text);
    });
    child.once("exit", (code) => fail(new Error(`fake_release_host exited (${code})`)));
  });
  const match = /^listening (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
  if (!match?.[1]) throw new Error("unexpected first line: " + line);
  const base = match[1];
  return {
    base,
    env: {
      TINGCHAO_RELEASE_API: `${base}/repos/corvanto/tingchao/releases/latest`,
      TINGCHAO_STORE_CN_BASE: base,
      TINGCHAO_STORE_GLOBAL_BASE: base,
      TINGCHAO_STATS_BASE: base,
    },
    stop: async () => {
      child.kill("SIGTERM");
      await exited;
    },
  };
}

/**
 * Waits until the start-up catalog refresh (which fails against this host)
 * has finished and closes its toast, so that it cannot replace the toast a
 * test is waiting for.
 */
export async function refreshSettled(page: Page) {
  await page
    .getByRole("button", { name: "更新产品和门店信息", includeHidden: true })
    .getByText("更新目录")
    .waitFor({ timeout: 15_000 });
  const close = page.getByRole("button", { name: "关闭提示" });
  if (await close.count()) await close.click();
}
