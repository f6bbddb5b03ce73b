// Starts the real program in headless mode for a test and stops it again.
import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

import { type Browser, chromium } from "playwright-core";

/** The program under test: TINGCHAO_BIN, else the dev build. */
export function programPath(): string {
  const path = process.env.TINGCHAO_BIN ?? resolve(import.meta.dirname, "../../build/dev/src/app/tingchao");
  if (!existsSync(path)) throw new Error(`no tingchao program at ${path}; set TINGCHAO_BIN`);
  return path;
}

/** Nothing listens on the discard port of loopback: calls there fail at once. */
const CLOSED_PORT = "http://127.0.0.1:9";

export interface HeadlessApp {
  url: string;
  /** The addresses the program asked the desktop to open, in order. */
  opened: () => string[];
  stderr: () => string;
  /** Sends SIGTERM and resolves with the exit code. */
  stop: () => Promise<number | null>;
}

/** A home folder for startHeadless that outlives one run (a restart); remove it with rmSync. */
export function makeHome(): string {
  return mkdtempSync(join(tmpdir(), "tingchao-e2e-"));
}

/**
 * Starts `tingchao --headless --listen 127.0.0.1:0` with a home of its own
 * (or `options.home`, which is kept when it stops); `env` adds variables
 * (the loopback addresses of test services).
 */
export async function startHeadless(
  env: Record<string, string> = {},
  options: { home?: string } = {},
): Promise<HeadlessApp> {
  const home = options.home ?? makeHome();
  // The desktop opener only writes the address down: a test never opens a browser.
  const bin = join(home, "bin");
  const openedLog = join(home, "opened.txt");
  mkdirSync(bin, { recursive: true });
  writeFileSync(openedLog, "");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  const child: ChildProcessWithoutNullStreams = spawn(programPath(), ["--headless", "--listen", "127.0.0.1:0"], {
    env: {
      ...process.env,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      TINGCHAO_TOKEN: "",
      // Every outside service on a closed loopback port unless the test serves it.
      TINGCHAO_STORE_CN_BASE: CLOSED_PORT,
      TINGCHAO_STORE_GLOBAL_BASE: CLOSED_PORT,
      TINGCHAO_STATS_BASE: CLOSED_PORT,
      TINGCHAO_RELEASE_API: CLOSED_PORT + "/releases/latest",
      ...env,
      PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}`,
    },
  });
  let errors = "";
  child.stderr.on("data", (chunk: Buffer) => (errors += chunk.toString()));
  const exited = new Promise<number | null>((done) => child.on("exit", (code) => done(code)));

  const line = await new Promise<string>((done, fail) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => fail(new Error("no listening line within 10 s:\n" + errors)), 10_000);
    lines.once("line", (text) => {
      clearTimeout(timer);
      done(text);
    });
    child.once("exit", (code) => fail(new Error(`tingchao exited (${code}) before listening:\n${errors}`)));
  });
  const match = /^listening (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})$/.exec(line);
  if (!match?.[1]) throw new Error("unexpected first line: " + line);

  return {
    url: match[1],
    opened: () => readFileSync(openedLog, "utf8").split("\n").filter(Boolean),
    stderr: () => errors,
    stop: async () => {
      child.kill("SIGTERM");
      const code = await exited;
      if (!options.home) rmSync(home, { recursive: true, force: true });
      return code;
    },
  };
}

/** Debian's Chromium, headless, with nothing that reaches the network. */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
