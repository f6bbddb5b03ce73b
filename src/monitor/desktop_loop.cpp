/*
 * Builds the key that groups targets into one request and steps a store's cooldown through 60,
 * 120, 240 and 300 seconds.
 */
#include "monitor/desktop_loop.h"

#include <algorithm>

namespace tingchao {

std::string monitorGroupKey(const Target& t) {
  return t.area.ShortCode + ":" + t.store.StoreNumber;
}

Duration StockRetryBackoff(Duration previous) {
  if (previous < kMinStoreBackoff) return kMinStoreBackoff;
  return std::min(previous * 2, kMaxStoreBackoff);
}

}  // namespace tingchao
