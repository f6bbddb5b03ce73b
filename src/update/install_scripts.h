// The two shell scripts that finish an installation after the application
// has quit, and the quoting that carries paths into them intact.
#pragma once

#include <string>
#include <string_view>

#include "update/install_macos.h"

namespace tingchao {

// `text` between single quotes, each single quote inside written as '"'"'
// (close, a double-quoted quote, open): one word for /bin/sh whatever the
// text holds.
std::string shellQuote(std::string_view text);

// `text` as an AppleScript string literal: double quotes and backslashes
// escaped with a backslash, control characters as escape sequences.
std::string appleScriptString(std::string_view text);

// The script for the macOS script runner that runs the install script again
// with administrator rights: do shell script "<sh> '<script>'" with
// administrator privileges.
std::string privilegedRetryScript(const MacInstallTools& tools, const std::string& scriptPath);

// "replace.sh": waits for the application to exit, then swaps the installed
// bundle for the new one with a backup that is put back on any failure.
struct ReplaceScriptParams {
  std::string source;  // the unpacked new bundle
  std::string target;  // the installed bundle
  std::string backup;  // hidden backup beside the target
  std::string log;     // the install log, appended
  int pid = 0;         // the application's process
  std::string version;
};
std::string replaceScript(const MacInstallTools& tools, const ReplaceScriptParams& p);

// "launch-update.sh": runs "replace.sh", retries it with administrator rights
// when it fails, reopens the application and removes the update folder after
// a success.
struct LaunchScriptParams {
  std::string root;    // the update folder
  std::string target;  // the installed bundle
  std::string script;  // path of "replace.sh"
  std::string log;
};
std::string launchScript(const MacInstallTools& tools, const LaunchScriptParams& p);

}  // namespace tingchao
