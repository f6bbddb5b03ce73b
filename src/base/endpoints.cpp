/*
 * Starts from the compiled-in defaults and overrides single fields from environment variables.
 */
#include "base/endpoints.h"

#include <cstdlib>

namespace tingchao {

Endpoints Endpoints::fromEnvironment() {
  Endpoints e;
  auto take = [](const char* name, std::string& field) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset and keeps the default.
    if (v && *v) {
      // Trailing slashes are then cut: "host//" becomes "host", while a lone "/" stays.
      field = v;
      while (field.size() > 1 && field.back() == '/') field.pop_back();
    }
  };
  take("TINGCHAO_STORE_CN_BASE", e.storeCNBase);
  take("TINGCHAO_STORE_GLOBAL_BASE", e.storeGlobalBase);
  take("TINGCHAO_STATS_BASE", e.statsBase);
  take("TINGCHAO_TELEGRAM_API", e.telegramAPI);
  take("TINGCHAO_WECOM_API", e.wecomAPI);
  take("TINGCHAO_DINGTALK_API", e.dingtalkAPI);
  take("TINGCHAO_FEISHU_API", e.feishuAPI);
  take("TINGCHAO_SERVERCHAN_API", e.serverchanAPI);
  take("TINGCHAO_NTFY_BASE", e.ntfyBase);
  // Read apart from the others because this value is kept verbatim, trailing slash included.
  const char* release = std::getenv("TINGCHAO_RELEASE_API");
  if (release && *release) e.releaseAPI = release;
  return e;
}

}  // namespace tingchao
