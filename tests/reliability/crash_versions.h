// The numbered versions the crash test saves, shared by the writer program
// and the test that kills it: each version is recognisable in the file it
// leaves, and versions differ in size so a torn write would show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "site/records.h"

namespace tingchao::crash {

// Settings file: the Bark address carries the version and a padding whose
// length changes with it; the watch list stays the same in every version.
inline std::string barkFor(int64_t version) {
  return "https://api.day.app/v" + std::to_string(version) + "/" +
         std::string(static_cast<size_t>(version % 97) * 37, 'k');
}

inline constexpr int kWatchedTargets = 20;

// The watch list of the first settings file.
inline Json initialSettings() {
  Json items = Json::array();
  for (int i = 0; i < kWatchedTargets; ++i) {
    std::string store = "R" + std::to_string(600 + i);
    std::string part = "M" + std::to_string(1000 + i) + "CH/A";
    items.push_back(Json{
        {"id", "cn:" + store + ":" + part},
        {"area", {{"Title", "中国大陆"}, {"Locale", "zh_CN"}, {"ShortCode", "cn"}}},
        {"store", {{"StoreNumber", store}, {"CityStoreName", "上海-门店" + std::to_string(i)}}},
        {"product",
         {{"Title", "iPhone 18 Pro 256GB 深蓝色"}, {"Type", "iphone18pro"}, {"Code", part}}},
        {"status", "等待"},
        {"checkedAt", ""},
        {"detail", ""}});
  }
  return Json{{"items", items}, {"bark", barkFor(0)}};
}

// The version in a Bark address made by barkFor; -1 for anything else.
inline int64_t versionOfBark(std::string_view bark) {
  constexpr std::string_view prefix = "https://api.day.app/v";
  if (bark.substr(0, prefix.size()) != prefix) return -1;
  bark.remove_prefix(prefix.size());
  size_t slash = bark.find('/');
  if (slash == std::string_view::npos || slash == 0) return -1;
  int64_t v = std::stoll(std::string(bark.substr(0, slash)));
  return barkFor(v) == std::string(prefix) + std::string(bark) ? v : -1;
}

// Catalog cache of area "cn": the store and product lists of a version.
inline std::vector<Store> storesFor(int64_t version) {
  std::vector<Store> out;
  for (int64_t i = 0; i < 30 + version % 40; ++i) {
    out.push_back(Store{"R9" + std::to_string(100 + i), "v" + std::to_string(version), "上海",
                        "上海", "2000" + std::to_string(10 + i % 80)});
  }
  return out;
}

inline std::vector<ProductInfo> productsFor(int64_t version) {
  std::vector<ProductInfo> out;
  for (int64_t i = 0; i < 20 + version % 30; ++i) {
    out.push_back(ProductInfo{"iPhone 18 Pro", std::to_string(128 << (i % 4)) + "GB",
                              "深蓝色" + std::to_string(i), "P" + std::to_string(i) + "CH/A",
                              "iphone18pro", "/shop/buy-iphone/iphone-18-pro"});
  }
  return out;
}

// The product cache's update time names its version.
inline std::string updateTimeFor(int64_t version) {
  return "2026-09-20T10:15:30+08:00#" + std::to_string(version);
}

}  // namespace tingchao::crash
