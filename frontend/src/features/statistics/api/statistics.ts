// The back end's method behind the statistics dialog.
import { callDesktop } from "@/lib/desktop";

/** The statistics document for filter names to values, as the service answers it. */
export function getStockStatistics(filters: Record<string, string>): Promise<Record<string, unknown>> {
  return callDesktop("GetStockStatistics", filters);
}
