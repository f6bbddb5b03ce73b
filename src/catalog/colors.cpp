/*
 * Maps an English colour or material name to its Chinese display colour in two passes over one
 * fixed table. translateColor first scans colorVocabulary for an exact key, then looks for keys
 * inside the text through searchOrder, a lower-cased copy sorted so that longer names win. Both
 * tables are function-local statics, built once on first use and only read afterwards, so
 * concurrent callers need no lock.
 */
#include "catalog/colors.h"

#include <algorithm>

#include "base/text.h"

namespace tingchao {

const std::vector<std::pair<std::string_view, std::string_view>>& colorVocabulary() {
  // The views point at string literals, which live as long as the program, so copies of these
  // pairs may be kept freely.
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"Black", "黑色"},
      {"White", "白色"},
      {"Silver", "银色"},
      {"Pink", "粉色"},
      {"Teal", "深青色"},
      {"Ultramarine", "群青色"},
      {"Black Titanium", "黑色钛金属"},
      {"White Titanium", "白色钛金属"},
      {"Natural Titanium", "原色钛金属"},
      {"Desert Titanium", "沙漠色钛金属"},
      {"Burgundy", "勃艮第酒红色"},
      {"Glacier", "冰川蓝色"},
      {"Night Sky", "夜空色"},
      {"Star White", "星光白色"},
      {"Space Black", "深空黑色"},
      {"Gold", "金色"},
      {"Rose Gold", "玫瑰金色"},
      {"Midnight", "午夜色"},
      {"Starlight", "星光色"},
      {"Blue", "蓝色"},
      {"Red", "红色"},
      {"Green", "绿色"},
      {"Yellow", "黄色"},
      {"Orange", "橙色"},
      {"Purple", "紫色"},
      {"Product Red", "红色"},
      {"Forest Green", "森林绿色"},
      {"Ocean Blue", "海洋蓝色"},
      {"Sunset Orange", "日落橙色"},
      {"Graphite", "石墨色"},
      {"Titanium", "钛金属色"},
      {"Aluminum", "铝金属色"},
      {"Stainless Steel", "不锈钢色"},
      {"Ceramic", "陶瓷色"},
      {"Leather", "皮革色"},
      {"Fabric", "织物色"},
      {"Sport Band", "运动表带"},
      {"Sport Loop", "运动表环"},
      {"Braided Solo Loop", "编织单圈表带"},
      {"Solo Loop", "单圈表带"},
      {"Link Bracelet", "链式表带"},
      {"Milanese Loop", "米兰尼斯表带"},
      {"Leather Link", "皮革链式表带"},
      {"Leather Loop", "皮革表环"},
      {"Modern Buckle", "现代扣式表带"},
      {"Classic Buckle", "经典扣式表带"},
  };
  return table;
}

namespace {

// `lower` owns its text because the folded spelling is made at run time, while `color` still views
// the literal in the vocabulary.
struct SearchKey {
  std::string lower;
  std::string_view color;
};

// Keys ordered for the substring search: longest first, equal lengths in
// ascending byte order, so the first hit is the most specific name.
const std::vector<SearchKey>& searchOrder() {
  static const std::vector<SearchKey> keys = [] {
    std::vector<std::pair<std::string_view, std::string_view>> sorted = colorVocabulary();
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      // "Rose Gold" (9 bytes) sorts before "Aluminum" (8) and "Gold" (4), so "Rose Gold Aluminum"
      // gives 玫瑰金色.
      if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
      return a.first < b.first;
    });
    std::vector<SearchKey> out;
    out.reserve(sorted.size());
    for (const auto& [key, color] : sorted) out.push_back({toLowerASCII(key), color});
    return out;
  }();
  return keys;
}

}  // namespace

std::string translateColor(std::string_view text) {
  if (text.empty()) return {};
  // A shortcut: the longest key inside a text that equals a key is that key itself, so the search
  // below would give the same colour.
  for (const auto& [key, color] : colorVocabulary()) {
    if (key == text) return std::string(color);
  }
  // The keys are ASCII, so folding ASCII letters is enough to compare them.
  std::string lower = toLowerASCII(text);
  for (const SearchKey& k : searchOrder()) {
    if (lower.find(k.lower) != std::string::npos) return std::string(k.color);
  }
  return std::string(text);
}

}  // namespace tingchao
