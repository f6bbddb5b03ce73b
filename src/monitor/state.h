// The monitor state handed to the page, the settings document and the run log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "monitor/preferences.h"
#include "site/records.h"

namespace tingchao {

// Target status texts (the closed set shown in the watch list).
namespace status {
inline constexpr const char* kWaiting = "等待";
inline constexpr const char* kQuerying = "查询中";
inline constexpr const char* kInStock = "有货";
inline constexpr const char* kOutOfStock = "无货";
inline constexpr const char* kNoResult = "未返回库存";
inline constexpr const char* kThrottled = "触发风控，冷却中，稍后再尝试";
inline constexpr const char* kVerification = "需官网验证";
inline constexpr const char* kFailed = "查询失败";
}  // namespace status

// Phase texts.
namespace phase {
inline constexpr const char* kPaused = "已暂停";
inline constexpr const char* kQuerying = "正在查询";
inline constexpr const char* kWaitingNextRound = "等待下一轮";
inline constexpr const char* kSomeCooling = "部分门店冷却中，其他门店继续监控";
inline constexpr const char* kAllCooling = "触发风控，冷却中，稍后再尝试";
inline constexpr const char* kAlerted = "发现有货，已暂停";
}  // namespace phase

struct Target {
  std::string ID;  // area code ":" store number ":" part number
  Area area;
  Store store;
  Product product;
  std::string Status;
  std::string CheckedAt;  // local RFC 3339; empty until the first result
  std::string Detail;
  bool operator==(const Target&) const = default;
};

struct Entry {
  std::string Time;  // "09:05:07"
  std::string Message;
  bool operator==(const Entry&) const = default;
};

struct State {
  std::vector<Target> Items;
  bool Running = false;
  std::string Phase = phase::kPaused;
  int64_t NextAt = 0;  // ms since the Unix epoch; 0 while a round runs or paused
  bool BarkConfigured = false;
  std::vector<Entry> Logs;
  std::optional<Target> Alert;
};

// The document stored in the settings file.
struct savedSettings {
  std::vector<Target> Items;
  std::string Bark;
  bool hasItems = false;  // the document held a non-null "items" list
  Preferences prefs;
  // Members this version does not read, kept as they were and written back.
  Json others = Json::object();
};

// The run log keeps this many newest lines.
inline constexpr size_t kMaxLogEntries = 100;

// The streaming writer is the one definition of these JSON forms; toJson
// builds a document tree from it for callers that need one.
void writeJson(JsonWriter& w, const Target& t);
void writeJson(JsonWriter& w, const Entry& e);
void writeJson(JsonWriter& w, const State& s);
void writeJson(JsonWriter& w, const savedSettings& s);
Json toJson(const Target& t);
Json toJson(const Entry& e);
Json toJson(const State& s);
Json toJson(const savedSettings& s);
Status fromJson(const Json& j, Target& t);
Status fromJson(const Json& j, savedSettings& s);

// Reads the text of a settings file the way a start loads it: the document
// decoded, every target reset to "等待" with empty check time and detail.
// Fails with the reader's or decoder's text when the text is not a settings
// document; nothing of it is used then.
Result<savedSettings> readSavedSettings(std::string_view text);

// The settings file's text: `s` indented by two spaces, then every member of
// `s.others` whose key the document does not hold yet.
std::string settingsText(const savedSettings& s);

}  // namespace tingchao
