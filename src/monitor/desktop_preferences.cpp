// The user's preferences as bound methods: read all, set one.
#include "monitor/desktop.h"

namespace tingchao {

Json Desktop::GetPreferences() { return toJson(monitor_.preferences()); }

Result<Json> Desktop::SetPreference(const std::string& name, const Json& value) {
  if (auto s = monitor_.setPreference(name, value); !s) return s.error();
  return GetPreferences();
}

}  // namespace tingchao
