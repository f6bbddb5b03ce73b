// The user's preferences: top-level members of the settings file, beside the
// watch list and the Bark address. kPreferenceFields pairs each preference
// with its key once; that one table drives loading, saving, GetPreferences
// and SetPreference, so a new switch is a member of Preferences and one row.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json.h"

namespace tingchao {

struct Preferences {
  // The page's quiet release check at start.
  bool checkUpdates = true;
  // Observation reports to the statistics service when an alert is seen.
  bool shareStatistics = true;
  // The release whose dialog the user put off ("稍后更新"); empty when none.
  std::string skippedVersion;
  // Whether closing the window while monitoring runs keeps it running in the
  // background; unset until the user answers the question with "记住我的选择".
  std::optional<bool> background;
  // An XDG autostart entry starts the application in the background at login.
  bool autostart = false;
  // startup starts monitoring when the watch list is not empty.
  bool resumeOnLaunch = false;
  // A sleep inhibitor is held while monitoring runs.
  bool inhibitSleep = false;
  bool operator==(const Preferences&) const = default;
};

// One preference: its settings-file key and the member it sets. The member's
// type is the preference's JSON type: bool (true or false), text, or
// optional<bool> (true, false or null).
struct PreferenceField {
  std::string_view key;
  std::variant<bool Preferences::*, std::string Preferences::*, std::optional<bool> Preferences::*>
      member;
};

inline constexpr PreferenceField kPreferenceFields[] = {
    {"checkUpdates", &Preferences::checkUpdates},
    {"shareStatistics", &Preferences::shareStatistics},
    {"skippedVersion", &Preferences::skippedVersion},
    {"background", &Preferences::background},
    {"autostart", &Preferences::autostart},
    {"resumeOnLaunch", &Preferences::resumeOnLaunch},
    {"inhibitSleep", &Preferences::inhibitSleep},
};

// The row of `key` (exact spelling), or null.
const PreferenceField* findPreference(std::string_view key);

// Every preference under its key (GetPreferences' answer).
Json toJson(const Preferences& p);

// Reads the preferences among the members of a settings document. A missing
// member, or one of the wrong type, keeps the default: a bad switch never
// costs the user the watch list.
void readPreferences(const Json& doc, Preferences& out);

// Writes the members that differ from the defaults, so a file of someone who
// never changed a preference keeps exactly the members it had.
void writePreferences(JsonWriter& w, const Preferences& p);

// Sets the preference `key` to `value`: an error for an unknown key or a
// value of the wrong type; `p` is unchanged then.
Status setPreference(Preferences& p, std::string_view key, const Json& value);

// Whether `key` names a preference, without regard to ASCII letter case (as
// the settings reader matches members).
bool isPreferenceKey(std::string_view key);

}  // namespace tingchao
