#include "shell/assets.h"

namespace tingchao {

const Asset* findAsset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const Asset& a : embeddedAssets()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

}  // namespace tingchao
