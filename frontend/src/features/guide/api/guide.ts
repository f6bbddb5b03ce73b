// The back end's method behind the guide.
import { callDesktop } from "@/lib/desktop";

/** Opens the article on how to use the application. */
export function openUsageArticle(): Promise<null> {
  return callDesktop("OpenUsageArticle");
}
