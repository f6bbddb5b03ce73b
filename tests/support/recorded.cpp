/*
 * Scans headers in stored order, ignoring ASCII case, so the first of repeated names wins.
 */
#include "tests/support/recorded.h"

#include "base/text.h"

namespace tingchao::support {

std::string headerValue(const HeaderList& headers, const std::string& name) {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

}  // namespace tingchao::support
