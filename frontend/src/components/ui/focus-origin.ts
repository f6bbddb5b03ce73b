// Where a dialog gives the focus back when it closes. Some web views (WebKit
// on macOS) do not focus a button that is clicked, so the focus is still on
// the page's body when a dialog opens from a click; the control clicked last
// is then the element that opened it.

const CONTROL = 'button, a[href], input, select, textarea, [role="button"], [tabindex]';

let lastClicked: HTMLElement | null = null;

if (typeof document !== "undefined") {
  document.addEventListener(
    "click",
    (event) => {
      const target = event.target instanceof Element ? event.target.closest<HTMLElement>(CONTROL) : null;
      if (target) lastClicked = target;
    },
    true,
  );
}

/** The element focused now, or the control clicked last when nothing is. */
export function focusOrigin(): HTMLElement | null {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body) return active;
  return lastClicked?.isConnected ? lastClicked : null;
}
