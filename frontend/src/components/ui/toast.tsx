import {
  createContext,
  type ReactNode,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";

import { focusTopDialog } from "./dialog-stack";

export const TOAST_DURATION_MS = 6000;

/** A button on the toast that acts on what the toast reports (an undo). */
export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ToastMessage {
  text: string;
  error: boolean;
  action?: ToastAction;
}

/**
 * The one message strip: a new toast replaces the old one and each lasts six
 * seconds from when it was shown.
 */
export function useToast() {
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const timer = useRef<number | undefined>(undefined);

  const dismiss = useCallback(() => {
    window.clearTimeout(timer.current);
    setToast(null);
  }, []);

  const show = useCallback((text: string, error = false, action?: ToastAction) => {
    window.clearTimeout(timer.current);
    setToast({ text, error, action });
    timer.current = window.setTimeout(() => setToast(null), TOAST_DURATION_MS);
  }, []);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  return { toast, show, dismiss };
}

/** Shows a toast: the text, and whether it reports a failure. */
export type ShowToast = (text: string, error?: boolean, action?: ToastAction) => void;

const ToastContext = createContext<ShowToast | null>(null);

/**
 * Holds the page's one toast and lets every component below show one with
 * useShowToast. The strip itself is drawn where the provider sits, after its
 * children, so it lies above them.
 */
export function ToastProvider({ children }: { children: ReactNode }) {
  const { toast, show, dismiss } = useToast();
  return (
    <ToastContext value={show}>
      {children}
      <Toast toast={toast} onClose={dismiss} />
    </ToastContext>
  );
}

/** The show function of the nearest ToastProvider. */
export function useShowToast(): ShowToast {
  const show = useContext(ToastContext);
  if (!show) throw new Error("useShowToast outside ToastProvider");
  return show;
}

/**
 * The custom property by which the toast tells open dialogs how far down the
 * window it reaches: their overlays keep their cards out of that band (see
 * dialog.css), so the toast covers no control of a dialog.
 */
export const TOAST_BAND_PROPERTY = "--toast-band";

/** Keeps TOAST_BAND_PROPERTY at the strip's lower edge plus a gap while it shows. */
function useToastBand(strip: HTMLElement | null) {
  useLayoutEffect(() => {
    if (!strip) return;
    const root = document.documentElement;
    const measure = () =>
      root.style.setProperty(TOAST_BAND_PROPERTY, `${Math.ceil(strip.getBoundingClientRect().bottom) + 8}px`);
    measure();
    // Its text may wrap anew when the window is resized.
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(strip);
    return () => {
      observer?.disconnect();
      root.style.removeProperty(TOAST_BAND_PROPERTY);
    };
  }, [strip]);
}

export function Toast({ toast, onClose }: { toast: ToastMessage | null; onClose: () => void }) {
  const [strip, setStrip] = useState<HTMLDivElement | null>(null);
  useToastBand(toast ? strip : null);
  if (!toast) return null;
  return (
    <div
      ref={setStrip}
      className={toast.error ? "toast toast--error" : "toast"}
      role={toast.error ? "alert" : "status"}
      // Lies above every dialog and stays usable while one is open.
      data-above-dialogs=""
    >
      <span className="toast-text">{toast.text}</span>
      {toast.action && (
        <button
          type="button"
          className="toast-action"
          onClick={() => {
            const action = toast.action;
            focusTopDialog();
            onClose();
            action?.run();
          }}
        >
          {toast.action.label}
        </button>
      )}
      <button
        type="button"
        className="toast-close"
        aria-label="关闭提示"
        onClick={() => {
          focusTopDialog();
          onClose();
        }}
      >
        <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
          <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
        </svg>
      </button>
    </div>
  );
}
