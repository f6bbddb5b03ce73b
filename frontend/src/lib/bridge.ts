// The page's side of the bridge: window.Desktop, one async function per bound
// method name. The application puts this script into the page before any of
// the page's own scripts, compiled to plain JavaScript at build time (see
// vite.bridge.config.ts), with the names its method table holds and the
// transport's own post function. No imports: the compiled script stands alone.

/**
 * Sends one call and answers what came back: an object holding "result" or
 * "error". A transport that got no usable answer throws its own error.
 */
export type PostFn = (name: string, args: unknown[]) => Promise<unknown>;

type DesktopProxy = Record<string, ((...args: unknown[]) => Promise<unknown>) | undefined>;

/** The result of an answer {"result": value}, or the error of {"error": text}. */
export function unwrapAnswer(name: string, answer: unknown): unknown {
  const a = answer as { error?: unknown } | null | undefined;
  if (a && typeof a.error === "string") throw new Error(a.error);
  if (!a || typeof a !== "object" || !("result" in a)) throw new Error(name + "：没有返回结果");
  return (a as { result: unknown }).result;
}

/**
 * The Desktop proxy over `post`. Only the bound names reach the transport; any
 * other name fails as the back end fails an unknown method. `then` is
 * undefined, so awaiting the proxy does not call the back end.
 */
export function createDesktop(names: readonly string[], post: PostFn): DesktopProxy {
  const bound = new Set(names);
  return new Proxy(Object.create(null) as DesktopProxy, {
    get: (_, name) => {
      if (typeof name !== "string" || name === "then") return undefined;
      if (!bound.has(name)) return async () => Promise.reject(new Error("未知方法：" + name));
      return async (...args: unknown[]) => unwrapAnswer(name, await post(name, args));
    },
  });
}

function installDesktop(names: readonly string[], post: PostFn): void {
  const desktop = createDesktop(names, post);
  Object.defineProperty(window, "Desktop", { value: desktop });
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}
interface WebKitWindow {
  webkit: { messageHandlers: Record<string, MessageHandler | undefined> };
}

/**
 * The window's transport: a message to the web view's "tingchao" handler,
 * answered with {"result": value} or {"error": text}.
 */
export function webkitPost(): PostFn {
  const handlers = (window as unknown as WebKitWindow).webkit.messageHandlers;
  const handler = handlers["tingchao"] as MessageHandler;
  // Present only with TINGCHAO_TRACE: when each call leaves the page and
  // when its answer is back in the page's hands.
  const trace = handlers["tingchaoTrace"];
  return async (name, args) => {
    if (trace) void trace.postMessage(Date.now() + " page: calling " + name);
    const answer = await handler.postMessage({ method: name, args });
    if (trace) void trace.postMessage(Date.now() + " page: answered " + name);
    return answer;
  };
}

/**
 * The headless transport: a POST of the arguments to /api/call/<name> with
 * the token taken from the page's own address (kept for the tab's session,
 * so a reload without it still works).
 */
export function httpPost(): PostFn {
  const key = "tingchao.token";
  let token = new URLSearchParams(location.search).get("token");
  try {
    if (token) sessionStorage.setItem(key, token);
    else token = sessionStorage.getItem(key);
  } catch {
    // Storage refused (private mode): the address's token serves this page.
  }
  return async (name, args) => {
    const response = await fetch("/api/call/" + encodeURIComponent(name), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tingchao-Token": token || "" },
      body: JSON.stringify(args),
      cache: "no-store",
    });
    let body: unknown = null;
    try {
      body = await response.json();
    } catch {
      // Not JSON: the status says what went wrong.
    }
    const b = body as { error?: unknown } | null;
    if (b && typeof b.error === "string") return body;
    if (!response.ok || !b || typeof b !== "object" || !("result" in b)) {
      throw new Error("HTTP " + response.status);
    }
    return body;
  };
}

/** Defines window.Desktop in the desktop window. */
export function installWebKit(names: readonly string[]): void {
  installDesktop(names, webkitPost());
}

/** Defines window.Desktop in a page served by the headless server. */
export function installHttp(names: readonly string[]): void {
  installDesktop(names, httpPost());
}
