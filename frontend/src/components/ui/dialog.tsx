// The common frame of every modal dialog: an overlay over the whole window
// with a centred card, a fixed stacking order, the closing rules of each
// dialog, focus placement, return and trap, and an inert page behind.
import { X } from "lucide-react";
import { type ReactNode, type RefObject, useEffect, useId, useLayoutEffect, useRef } from "react";

import { isTopDialog, popDialog, pushDialog } from "./dialog-stack";
import { focusOrigin } from "./focus-origin";

import "./dialog.css";

/**
 * Stacking order of the dialogs, the last on top. Every dialog of the window
 * has its place here, also those opened from the shop rack and the update
 * controls. Dialogs render where they are mounted, which is the page's
 * dialog layer: the toast and the loading cover lie above that layer.
 */
export const DialogLayer = {
  shopPurchase: 1,
  reminder: 2,
  statistics: 3,
  guide: 4,
  update: 5,
  settings: 6,
  stockAlert: 7,
} as const;
export type DialogLayer = (typeof DialogLayer)[keyof typeof DialogLayer];

export interface DialogProps {
  /** Place in the stacking order. */
  layer: DialogLayer;
  /** "alertdialog" for a dialog that interrupts the user. */
  role?: "dialog" | "alertdialog";
  /** Accessible name of the dialog. */
  label: string;
  /** Card width in px (at most the window width minus the margins). */
  width?: number;
  /** Largest card height as a share of the window height, in %. */
  maxHeightPercent?: number;
  /** Closes on a click of the overlay; absent: overlay clicks are ignored. */
  onOverlayClick?: () => void;
  /** Closes on Escape; absent: Escape is ignored. */
  onEscape?: () => void;
  /**
   * Receives the focus when the dialog opens; absent: the card itself takes
   * it, so that the dialog is announced and the focus does not stay on the
   * page that turns inert behind it.
   */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Keeps Tab and Shift+Tab among the dialog's own controls (every modal dialog does). */
  trapFocus?: boolean;
  /** Gives the focus back to the element that had it before opening. */
  returnFocus?: boolean;
  /** Extra class of the card, for a dialog's own layout. */
  className?: string;
  children: ReactNode;
}

const TABBABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function tabbables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (el) => !el.closest("[inert]") && el.getAttribute("aria-hidden") !== "true",
  );
}

/** Moves a Tab or Shift+Tab at either end of the card (or from outside it) to the other end. */
function keepTabInside(event: KeyboardEvent, card: HTMLElement): void {
  const items = tabbables(card);
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  const inside = active instanceof Node && card.contains(active) && active !== card;
  if (!first || !last) {
    event.preventDefault();
    card.focus();
  } else if (event.shiftKey && (active === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

/** A modal dialog; render it only while it is open. */
export function Dialog({
  layer,
  role = "dialog",
  label,
  width = 440,
  maxHeightPercent = 90,
  onOverlayClick,
  onEscape,
  initialFocus,
  trapFocus = true,
  returnFocus = false,
  className,
  children,
}: DialogProps) {
  const cardRef = useRef<HTMLDivElement>(null);
  const overlayRef = useRef<HTMLDivElement>(null);
  const pressedOnOverlay = useRef(false);
  const id = useId();
  const escape = useRef(onEscape);
  useLayoutEffect(() => {
    escape.current = onEscape;
  });

  // Registration in the stack makes the page behind inert and decides which
  // dialog Escape belongs to.
  useLayoutEffect(() => {
    const before = focusOrigin();
    pushDialog(id, layer, overlayRef.current);
    (initialFocus?.current ?? cardRef.current)?.focus();
    return () => {
      popDialog(id);
      if (returnFocus && before?.isConnected) {
        const active = document.activeElement;
        // The card as it is at closing: focus inside it goes back to where it came from.
        // eslint-disable-next-line react-hooks/exhaustive-deps
        if (!active || active === document.body || !active.isConnected || cardRef.current?.contains(active)) {
          before.focus();
        }
      }
    };
    // Placement and return belong to opening and closing only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const trap = useRef(trapFocus);
  useLayoutEffect(() => {
    trap.current = trapFocus;
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isTopDialog(id)) return;
      if (event.key === "Tab" && trap.current && cardRef.current) {
        keepTabInside(event, cardRef.current);
        return;
      }
      if (event.key !== "Escape") return;
      if (escape.current) {
        event.preventDefault();
        escape.current();
      }
    };
    // Also a Tab pressed while the focus is outside the card (on the toast,
    // or on the document after a control went away) comes back inside.
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [id]);

  return (
    <div
      ref={overlayRef}
      className="dialog-overlay"
      style={{ zIndex: layer }}
      onMouseDown={(event) => {
        pressedOnOverlay.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        // Only a click that starts and ends on the overlay itself counts:
        // clicks inside the card (or a drag out of it) never close it.
        const pressed = pressedOnOverlay.current;
        pressedOnOverlay.current = false;
        if (pressed && event.target === event.currentTarget) onOverlayClick?.();
      }}
    >
      <div
        ref={cardRef}
        role={role}
        aria-modal="true"
        aria-label={label}
        className={className ? `dialog-card ${className}` : "dialog-card"}
        style={{ width, maxHeight: `min(${maxHeightPercent}vh, 100%)` }}
        tabIndex={-1}
      >
        {children}
      </div>
    </div>
  );
}

/** The cross in a card's top-right corner. */
export function DialogClose({
  label,
  onClick,
  buttonRef,
}: {
  label: string;
  onClick: () => void;
  buttonRef?: RefObject<HTMLButtonElement | null>;
}) {
  return (
    <button ref={buttonRef} type="button" className="dialog-close" aria-label={label} title={label} onClick={onClick}>
      <X size={16} aria-hidden="true" />
    </button>
  );
}
