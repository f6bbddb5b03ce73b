/*
 * Builds the path and text of the login entry and writes or deletes that one file. The file itself
 * is the setting: no other state is kept here.
 */
#include "monitor/autostart.h"

#include <unistd.h>

#include <cerrno>

#include "base/files.h"

namespace tingchao {

Result<std::string> autostartEntryPath() {
  auto dir = userConfigDir();
  if (!dir) return dir.error();
  return joinPath(joinPath(*dir, "autostart"), kAutostartFileName);
}

std::string autostartEntryText() {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=墨川听潮 2026\n"
         "Comment=登录后在后台监控 Apple Store 门店取货库存\n"
         "Exec=tingchao --background\n"
         "Icon=com.corvanto.Tingchao\n"
         "Terminal=false\n"
         "Categories=Utility;\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status setAutostartEntry(bool on) {
  auto path = autostartEntryPath();
  if (!path) return path.error();
  if (on) {
    // The directory may not exist yet, so it is made first, and a failure returns before anything
    // is written.
    if (auto s = makeDirs(dirName(*path), 0700); !s) return s;
    return writeFileAtomic(*path, autostartEntryText(), 0644);
  }
  // ENOENT means the entry is already gone, which is the wanted state.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return systemError("remove", *path, errno);
  return {};
}

}  // namespace tingchao
