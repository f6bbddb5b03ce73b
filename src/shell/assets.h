// The front end, built and compiled into the binary.
#pragma once

#include <string_view>
#include <vector>

namespace tingchao {

struct Asset {
  std::string_view path;         // "/index.html", "/assets/index-1a2b.js"
  std::string_view contentType;  // "text/html; charset=utf-8"
  std::string_view data;
};

// Generated at build time from the front end's production build.
const std::vector<Asset>& embeddedAssets();

// The asset at `path`; "/" means "/index.html". Null when absent.
const Asset* findAsset(std::string_view path);

}  // namespace tingchao
