// The one form of the shop's QR codes, shared by the page's encoder and the
// build, which draws the codes of the compiled-in items ahead of time.

/** Level M, a quiet zone of one module, a picture 260 px wide. */
export const QR_FORM = { errorCorrectionLevel: "M", margin: 1, width: 260 } as const;

/** The module of the pictures drawn at build time: a record from link to PNG data address. */
export const DRAWN_QR_MODULE = "virtual:shop-qr-codes";
