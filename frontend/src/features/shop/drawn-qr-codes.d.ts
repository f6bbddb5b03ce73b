// The QR pictures of the shop items, drawn when the page is built (see
// vite.config.ts): each item's link to the data address of its PNG picture.
declare module "virtual:shop-qr-codes" {
  const pictures: Readonly<Record<string, string>>;
  export default pictures;
}
