// The headless mode's files in the configuration folder (mode 0600 each):
//   "headless-token": the page's token, kept so that the address stays the
//     same across restarts (a unit restarted by systemd, a reboot);
//   "headless-url": the address of the run that holds the folder, written
//     once it listens and removed when it ends; `--print-url` reads it.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace tingchao {

inline constexpr const char* kHeadlessTokenName = "headless-token";
inline constexpr const char* kHeadlessURLName = "headless-url";

// The token kept in `folder`, or a new one from `generate`, saved there
// first. A file that does not hold a token (32 lower-case hex digits) is
// replaced. A token that cannot be saved is an error: a restart would change
// the address without a word.
Result<std::string> keptToken(const std::string& folder,
                              const std::function<Result<std::string>()>& generate);

// Whether `text` is a token as newToken() makes them.
bool isKeptToken(const std::string& text);

// The address file of the run holding `folder`.
Status writeHeadlessURL(const std::string& folder, const std::string& url);
void removeHeadlessURL(const std::string& folder);
// The address of the running headless instance of `folder`: an error when
// none runs there (no instance holds the folder, or the one that does is a
// window).
Result<std::string> runningHeadlessURL(const std::string& folder);

}  // namespace tingchao
