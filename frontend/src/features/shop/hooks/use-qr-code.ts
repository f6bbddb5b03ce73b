import QRCode from "qrcode";
import { useEffect, useState } from "react";

/** Encodes a text as a QR picture and resolves with its address. */
export type QrEncoder = (text: string) => Promise<string>;

/** Level M, a quiet zone of one module, a picture 260 px wide. */
export const encodeQrCode: QrEncoder = (text) =>
  QRCode.toDataURL(text, { errorCorrectionLevel: "M", margin: 1, width: 260 });

export interface QrState {
  /** The picture of the current text, or null while there is none. */
  image: string | null;
  failed: boolean;
}

/**
 * The QR picture of `text` (none while `text` is null). Every new text starts
 * from no picture and no failure; a result that arrives after the text has
 * changed or gone is dropped.
 */
export function useQrCode(text: string | null, encode: QrEncoder = encodeQrCode): QrState {
  const [state, setState] = useState<QrState & { text: string | null }>({ text: null, image: null, failed: false });

  useEffect(() => {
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

  // Until the effect has run for a new text, the old state belongs to
  // another text: show nothing of it.
  if (state.text !== text) return { image: null, failed: false };
  return { image: state.image, failed: state.failed };
}
