// The command line's own messages in the user's language: Chinese under a
// zh locale, English otherwise. The language is chosen the way POSIX
// chooses a locale's messages: LC_ALL, else LC_MESSAGES, else LANG, the
// first one set and not empty.
#pragma once

#include <string>

namespace tingchao {

using GetEnv = const char* (*)(const char*);

// True when the locale named by the environment is a Chinese one ("zh",
// "zh_CN.UTF-8", "zh_TW"...). The C and POSIX locales, and none at all, are
// English.
bool chineseLocale(GetEnv getenv);

// The text for this process's locale (read once).
const char* pick(const char* zh, const char* en);

// Writes "tingchao: " and `message` and a newline to standard error, with
// the full-width colon under a Chinese locale.
void complain(const std::string& message);

}  // namespace tingchao
