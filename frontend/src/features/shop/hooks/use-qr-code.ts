import QRCode from "qrcode";
import { useEffect, useState } from "react";

import { QR_FORM } from "../qr-form";

/** Encodes a text as a QR picture and resolves with its address. */
export type QrEncoder = (text: string) => Promise<string>;

/** Level M, a quiet zone of one module, a picture 260 px wide. */
export const encodeQrCode: QrEncoder = (text) => QRCode.toDataURL(text, QR_FORM);

/**
 * An encoder that remembers its pictures, so that an item opened again, or
 * encoded ahead while the page is idle, shows its code in the dialog's first
 * frame; `known` holds pictures drawn beforehand, from text to picture.
 * Failures are not remembered: the next selection tries again.
 */
export function cachingEncoder(
  encode: QrEncoder,
  known: Readonly<Record<string, string>> = {},
): QrEncoder & { peek: (text: string) => string | undefined } {
  const done = new Map<string, string>(Object.entries(known));
  const pending = new Map<string, Promise<string>>();
  const cached = (text: string): Promise<string> => {
    const image = done.get(text);
    if (image !== undefined) return Promise.resolve(image);
    let p = pending.get(text);
    if (!p) {
      p = encode(text).then(
        (result) => {
          done.set(text, result);
          pending.delete(text);
          return result;
        },
        (error: unknown) => {
          pending.delete(text);
          throw error;
        },
      );
      pending.set(text, p);
    }
    return p;
  };
  return Object.assign(cached, { peek: (text: string) => done.get(text) });
}

export interface QrState {
  /** The picture of the current text, or null while there is none. */
  image: string | null;
  failed: boolean;
}

type Peekable = QrEncoder & { peek?: (text: string) => string | undefined };

/**
 * The QR picture of `text` (none while `text` is null). Every new text starts
 * from no picture and no failure, unless the encoder already holds its
 * picture; a result that arrives after the text has changed or gone is
 * dropped.
 */
export function useQrCode(text: string | null, encode: Peekable): QrState {
  const [state, setState] = useState<QrState & { text: string | null }>({ text: null, image: null, failed: false });

  useEffect(() => {
    // A picture already held is shown from the first render on: nothing to
    // wait for, and no further render.
    if (text !== null && encode.peek?.(text) !== undefined) return;
    setState({ text, image: null, failed: false });
    if (text === null) return;
    let current = true;
    encode(text).then(
      (image) => {
        if (current) setState({ text, image, failed: false });
      },
      () => {
        if (current) setState({ text, image: null, failed: true });
      },
    );
    return () => {
      current = false;
    };
  }, [text, encode]);

  const held = text === null ? undefined : encode.peek?.(text);
  if (held !== undefined) return { image: held, failed: false };
  if (state.text === text && (state.image !== null || state.failed)) {
    return { image: state.image, failed: state.failed };
  }
  // Nothing of this text has arrived yet (the old state may belong to
  // another text).
  return { image: null, failed: false };
}
