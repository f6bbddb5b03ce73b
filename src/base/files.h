// User folders and careful file writes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tingchao {

// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config on
// Linux (a relative $XDG_CONFIG_HOME is ignored); $HOME/Library/Application
// Support on macOS.
Result<std::string> userConfigDir();
// The user's cache folder: $XDG_CACHE_HOME, else $HOME/.cache on Linux (a
// relative $XDG_CACHE_HOME is ignored); $HOME/Library/Caches on macOS.
Result<std::string> userCacheDir();

std::string joinPath(std::string_view a, std::string_view b);
std::string dirName(std::string_view path);

// Reads a whole file. A missing file gives an error of kind errNotExist.
inline constexpr ErrorKind errNotExist{"file does not exist"};
Result<std::string> readFile(const std::string& path);

// Creates `dir` and missing parents; new folders get `mode`.
Status makeDirs(const std::string& dir, unsigned mode = 0700);

// Writes `data` to a new temporary file of its own next to `path` (mode
// `mode`), flushes it to disk, renames it onto `path` and flushes the folder.
// Writers of one path may overlap: each installs a whole file of its own and
// the last rename wins. On failure the temporary file is removed; temporary
// files of `path` left by writers that died are removed first. Success means
// the rename happened: a folder that cannot be flushed afterwards is only a
// diagnostic line, for the file is in place and the caller must not undo.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);

// Text of the current errno, Go style: "open /x: permission denied".
Error systemError(std::string_view op, std::string_view path, int err);

}  // namespace tingchao
