#include "base/endpoints.h"

#include <cstdlib>

namespace tingchao {

Endpoints Endpoints::fromEnvironment() {
  Endpoints e;
  auto take = [](const char* name, std::string& field) {
    const char* v = std::getenv(name);
    if (v && *v) {
      field = v;
      while (field.size() > 1 && field.back() == '/') field.pop_back();
    }
  };
  take("TINGCHAO_STORE_CN_BASE", e.storeCNBase);
  take("TINGCHAO_STORE_GLOBAL_BASE", e.storeGlobalBase);
  take("TINGCHAO_STATS_BASE", e.statsBase);
  const char* release = std::getenv("TINGCHAO_RELEASE_API");
  if (release && *release) e.releaseAPI = release;
  return e;
}

}  // namespace tingchao
