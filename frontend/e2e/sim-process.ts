// Starts the store simulator `tingchao-sim` for a test, talks to its control
// interface and stops it again. Everything it serves is on 127.0.0.1.
import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { createInterface } from "node:readline";

/** The simulator program: TINGCHAO_SIM_BIN, else the ci build. */
export function simulatorPath(): string {
  const path = process.env.TINGCHAO_SIM_BIN ?? resolve(import.meta.dirname, "../../build/ci/tools/sim/tingchao-sim");
  if (!existsSync(path)) throw new Error(`no tingchao-sim program at ${path}; set TINGCHAO_SIM_BIN`);
  return path;
}

/** Options of the simulator program (see `tingchao-sim --help`). */
export interface SimulatorOptions {
  seed?: number;
  stockChance?: number;
  throttleChance?: number;
  slowChance?: number;
  failChance?: number;
  /** Seconds without a find before an answer finds an asked part; 0: never. */
  maxDrought?: number;
  pageFiller?: number;
}

/** A store that never changes by itself: stock, throttles, slowness and failures only on command. */
export const STILL_STORE: SimulatorOptions = {
  seed: 1,
  stockChance: 0,
  throttleChance: 0,
  slowChance: 0,
  failChance: 0,
  maxDrought: 0,
  pageFiller: 16 * 1024,
};

export interface StockCommand {
  store: string;
  part: string;
  /** Default true; false takes the part out of stock. */
  available?: boolean;
  /** For this long; without it until reset. */
  seconds?: number;
}

export interface ThrottleCommand {
  store: string;
  seconds?: number;
  /** 541 by default; 403, 429 and 503 work as well. */
  status?: number;
  /** A 541 that asks for browser verification instead of the page-not-found page. */
  verification?: boolean;
}

export interface FreeCommand {
  store: string;
  seconds?: number;
}

export interface SlowCommand {
  ms?: number;
  count?: number;
}

export interface PagesCommand {
  /** The store-list page and the buy pages fail (true) or are served (false). */
  refuse: boolean;
  status?: number;
  seconds?: number;
}

export interface SimulatedRequest {
  seq: number;
  time: string;
  area: string;
  route: string;
  query: string;
  status: number;
}

export interface RequestReport {
  total: number;
  counts: { warmup: number; pickup: number; page: number; other: number };
  /** The newest requests, oldest first. */
  recent: SimulatedRequest[];
}

export interface StoreSimulator {
  cnBase: string;
  globalBase: string;
  controlBase: string;
  /** The program's environment that points it at the simulator. */
  env: Record<string, string>;
  stock: (command: StockCommand) => Promise<void>;
  throttle: (command: ThrottleCommand) => Promise<void>;
  free: (command: FreeCommand) => Promise<void>;
  slow: (command?: SlowCommand) => Promise<void>;
  pages: (command: PagesCommand) => Promise<void>;
  reset: () => Promise<void>;
  requests: () => Promise<RequestReport>;
  stderr: () => string;
  /** Sends SIGTERM and resolves with the exit code. */
  stop: () => Promise<number | null>;
}

function optionArgs(options: SimulatorOptions): string[] {
  const flags: [keyof SimulatorOptions, string][] = [
    ["seed", "--seed"],
    ["stockChance", "--stock-chance"],
    ["throttleChance", "--throttle-chance"],
    ["slowChance", "--slow-chance"],
    ["failChance", "--fail-chance"],
    ["maxDrought", "--max-drought"],
    ["pageFiller", "--page-filler"],
  ];
  return flags.flatMap(([key, flag]) => (options[key] === undefined ? [] : [flag, String(options[key])]));
}

/** Starts `tingchao-sim` with `options` and waits for its listening line. */
export async function startSimulator(options: SimulatorOptions = STILL_STORE): Promise<StoreSimulator> {
  const child: ChildProcessWithoutNullStreams = spawn(simulatorPath(), optionArgs(options));
  let errors = "";
  child.stderr.on("data", (chunk: Buffer) => (errors += chunk.toString()));
  const exited = new Promise<number | null>((done) => child.on("exit", (code) => done(code)));

  const line = await new Promise<string>((done, fail) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(
      () => fail(new Error("no listening line from tingchao-sim within 10 s:\n" + errors)),
      10_000,
    );
    lines.once("line", (text) => {
      clearTimeout(timer);
      done(text);
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`tingchao-sim exited (${code}) before listening:\n${errors}`));
    });
  });
  const loopback = "http://127\\.0\\.0\\.1:\\d+";
  const match = new RegExp(`^listening CN=(${loopback}) GLOBAL=(${loopback}) CONTROL=(${loopback})$`).exec(line);
  if (!match?.[1] || !match[2] || !match[3]) {
    child.kill("SIGTERM");
    throw new Error("unexpected first line from tingchao-sim: " + line);
  }
  const [, cnBase, globalBase, controlBase] = match;
  // Keep reading so that the pipe never fills.
  child.stdout.resume();

  async function call(method: "GET" | "POST", path: string, body?: object): Promise<unknown> {
    const response = await fetch(controlBase + path, {
      method,
      headers: body ? { "Content-Type": "application/json" } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const answer: unknown = await response.json();
    if (!response.ok) {
      throw new Error(`tingchao-sim ${method} ${path}: ${response.status} ${JSON.stringify(answer)}`);
    }
    return answer;
  }
  const post = async (path: string, body: object) => void (await call("POST", path, body));

  return {
    cnBase,
    globalBase,
    controlBase,
    env: { TINGCHAO_STORE_CN_BASE: cnBase, TINGCHAO_STORE_GLOBAL_BASE: globalBase },
    stock: (command) => post("/stock", command),
    throttle: (command) => post("/throttle", command),
    free: (command) => post("/free", command),
    slow: (command = {}) => post("/slow", command),
    pages: (command) => post("/pages", command),
    reset: () => post("/reset", {}),
    requests: async () => (await call("GET", "/requests")) as RequestReport,
    stderr: () => errors,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
  };
}
