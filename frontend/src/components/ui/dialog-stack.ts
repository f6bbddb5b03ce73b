// The open dialogs of the window, in stacking order, and the inert page
// behind them. Only the top dialog takes input; everything else in the
// document is made inert and hidden from assistive technology, except the
// elements marked with data-above-dialogs (the toast and the loading cover),
// which lie above every dialog.

import { afterNextFrame } from "@/lib/frames";

interface OpenDialog {
  id: string;
  layer: number;
  overlay: HTMLElement | null;
  order: number;
}

const open: OpenDialog[] = [];
let counter = 0;
/** Elements this module made inert, so that it lifts only its own marks. */
const marked = new Set<Element>();
let observer: MutationObserver | null = null;
let scheduled = false;

function top(): OpenDialog | undefined {
  let best: OpenDialog | undefined;
  for (const d of open) {
    if (!best || d.layer > best.layer || (d.layer === best.layer && d.order > best.order)) best = d;
  }
  return best;
}

export function isTopDialog(id: string): boolean {
  return top()?.id === id;
}

export function openDialogCount(): number {
  return open.length;
}

/**
 * Moves the focus into the top dialog's card, when a dialog is open. For a
 * control above the dialogs (a button of the toast) that goes away with the
 * click on it: the focus would otherwise fall to the inert page behind.
 */
export function focusTopDialog(): void {
  const card = top()?.overlay?.firstElementChild;
  if (card instanceof HTMLElement) card.focus();
}

export function pushDialog(id: string, layer: number, overlay: HTMLElement | null): void {
  open.push({ id, layer, overlay, order: ++counter });
  if (!observer && typeof MutationObserver !== "undefined") {
    // Content that appears later (a toast, a newer page region) gets its
    // place too.
    observer = new MutationObserver(schedule);
    observer.observe(document.body, { childList: true, subtree: true });
  }
  // Once the frame that shows the new dialog is drawn: making the page inert
  // restyles all of it, which would hold back that frame; until then the
  // overlay already takes every click and the focus is in the dialog.
  afterNextFrame(update);
}

export function popDialog(id: string): void {
  const index = open.findIndex((d) => d.id === id);
  if (index >= 0) open.splice(index, 1);
  if (open.length === 0) {
    observer?.disconnect();
    observer = null;
  }
  update();
}

function schedule(): void {
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(() => {
    scheduled = false;
    update();
  });
}

function update(): void {
  const wanted = new Set<Element>();
  const current = top();
  if (current) {
    const keep: Element[] = Array.from(document.querySelectorAll("[data-above-dialogs]"));
    if (current.overlay) keep.push(current.overlay);
    const walk = (parent: Element) => {
      for (const child of Array.from(parent.children)) {
        if (keep.includes(child) || child.tagName === "SCRIPT" || child.tagName === "STYLE") continue;
        if (keep.some((k) => child.contains(k))) walk(child);
        else wanted.add(child);
      }
    };
    walk(document.body);
  }
  for (const el of Array.from(marked)) {
    if (!wanted.has(el) || !el.isConnected) {
      el.removeAttribute("inert");
      el.removeAttribute("aria-hidden");
      marked.delete(el);
    }
  }
  for (const el of wanted) {
    if (marked.has(el) || el.hasAttribute("inert")) continue;
    el.setAttribute("inert", "");
    el.setAttribute("aria-hidden", "true");
    marked.add(el);
  }
}
