// The monitor state handed to the page, the settings document and the run log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "monitor/preferences.h"
#include "site/records.h"
#include "site/status.h"

namespace tingchao {

// The status and phase texts as the snapshot carries them (the codes are in
// site/status.h; the monitor writes codes and these are their texts).
namespace status {
inline const std::string kWaiting{statusText(TargetStatus::kWaiting)};
inline const std::string kQuerying{statusText(TargetStatus::kQuerying)};
inline const std::string kInStock{statusText(TargetStatus::kInStock)};
inline const std::string kOutOfStock{statusText(TargetStatus::kOutOfStock)};
inline const std::string kNoResult{statusText(TargetStatus::kNoResult)};
inline const std::string kThrottled{statusText(TargetStatus::kThrottled)};
inline const std::string kVerification{statusText(TargetStatus::kVerification)};
inline const std::string kFailed{statusText(TargetStatus::kFailed)};
}  // namespace status

namespace phase {
inline const std::string kPaused{phaseText(MonitorPhase::kPaused)};
inline const std::string kQuerying{phaseText(MonitorPhase::kQuerying)};
inline const std::string kWaitingNextRound{phaseText(MonitorPhase::kWaitingNextRound)};
inline const std::string kSomeCooling{phaseText(MonitorPhase::kSomeCooling)};
inline const std::string kAllCooling{phaseText(MonitorPhase::kAllCooling)};
inline const std::string kAlerted{phaseText(MonitorPhase::kAlerted)};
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
  std::string Phase{phaseText(MonitorPhase::kPaused)};
  int64_t NextAt = 0;  // ms since the Unix epoch; 0 while a round runs or paused
  // Store groups of the running round before the one being asked, and the
  // round's number of groups; both 0 between rounds (then not serialised).
  int RoundDone = 0;
  int RoundTotal = 0;
  bool BarkConfigured = false;
  std::vector<Entry> Logs;
  std::optional<Target> Alert;
};

// The document stored in the settings file.
struct savedSettings {
  std::vector<Target> Items;
  std::string Bark;
  // Notification URLs of the push channels, in the order added (secrets:
  // the file is mode 0600). Written only when there are any.
  std::vector<std::string> Push;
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
// decoded, every target reset to waiting with empty check time and detail.
// Fails with the reader's or decoder's text when the text is not a settings
// document; nothing of it is used then.
Result<savedSettings> readSavedSettings(std::string_view text);

// The settings file's text: `s` indented by two spaces, then every member of
// `s.others` whose key the document does not hold yet.
std::string settingsText(const savedSettings& s);

}  // namespace tingchao
