// The user's preferences as bound methods: read all, set one.
#include <unistd.h>

#include <optional>

#include "monitor/autostart.h"
#include "monitor/desktop.h"

namespace tingchao {

Json Desktop::GetPreferences() { return toJson(monitor_.preferences()); }

Result<Json> Desktop::SetPreference(const std::string& name, const Json& value) {
  // The autostart entry follows its switch: written or removed first, and
  // put back as it was when the settings file cannot be saved.
  std::optional<bool> entryBefore;
  if (name == "autostart" && value.is_boolean()) {
    const bool on = value.get<bool>();
    auto path = autostartEntryPath();
    if (!path) return path.error();
    entryBefore = ::access(path->c_str(), F_OK) == 0;
    if (auto s = setAutostartEntry(on); !s) return s.error();
  }
  if (auto s = monitor_.setPreference(name, value); !s) {
    if (entryBefore) (void)setAutostartEntry(*entryBefore);
    return s.error();
  }
  notifyPreferences();
  return GetPreferences();
}

}  // namespace tingchao
