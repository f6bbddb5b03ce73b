// The back end's method behind the header's feedback link.
import { callDesktop } from "@/lib/desktop";

/** Opens the maker's feedback page. */
export function openFeedback(): Promise<null> {
  return callDesktop("OpenFeedback");
}
