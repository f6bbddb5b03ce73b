// The XDG autostart entry that starts the application in the background at
// login: "$XDG_CONFIG_HOME/autostart/com.corvanto.Tingchao.desktop" (default
// ~/.config/autostart), the desktop file's id, "Exec=tingchao --background".
#pragma once

#include <string>

#include "base/error.h"

namespace tingchao {

inline constexpr const char* kAutostartFileName = "com.corvanto.Tingchao.desktop";

// The entry's path, or the error of userConfigDir().
Result<std::string> autostartEntryPath();

// The entry's text.
std::string autostartEntryText();

// Writes the entry (on) or removes it (off). Removing an entry that is not
// there succeeds.
Status setAutostartEntry(bool on);

}  // namespace tingchao
