// The sales areas' display names by area code, in the order shown to the
// user. area-names.json is the page's copy of the application's area table:
// the production build writes it beside the page, and the application's
// contract test compares it with the table.
import AREA_NAMES from "./area-names.json" with { type: "json" };

export { AREA_NAMES };

const names = new Map<string, string>(Object.entries(AREA_NAMES));

/** The display name of an area code; an unknown code as it is. */
export function areaName(code: string): string {
  return names.get(code) ?? code;
}
