/*
 * Holds the constant area table and looks rows up in it by code; the span and row pointers it
 * hands out stay valid for the whole run.
 */
#include "site/areas.h"

namespace tingchao {
namespace {

using enum SiteBase;
using enum LocationRule;

constexpr AreaRow kAreas[] = {
    {"cn", "中国大陆", "zh_CN", China, "zh-CN,zh;q=0.9,en;q=0.8", PostalCodeOrStore, ""},
    {"hk", "香港", "zh_HK", GlobalWithPrefix, "zh-HK,zh;q=0.9,en;q=0.8", StoreNumber, ""},
    {"jp", "日本", "ja_JP", GlobalWithPrefix, "ja-JP,ja;q=0.9,en;q=0.8", District, "UNLOCKED_JP"},
    {"sg", "新加坡", "en_SG", GlobalWithPrefix, "en-SG,en;q=0.9,zh;q=0.8", StoreNumber, ""},
    {"us", "美国", "en_US", Global, "en-US,en;q=0.9", StoreNumber, ""},
    {"uk", "英国", "en_GB", GlobalWithPrefix, "en-GB,en;q=0.9", StoreNumber, ""},
    {"au", "澳大利亚", "en_AU", GlobalWithPrefix, "en-AU,en;q=0.9", StoreNumber, ""},
};

}  // namespace

std::span<const AreaRow> areaTable() { return kAreas; }

// A linear, case-sensitive search: "uk" finds its row, while "UK" and "gb" give null, which
// callers must check.
const AreaRow* findAreaRow(std::string_view code) {
  for (const AreaRow& row : kAreas) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace tingchao
