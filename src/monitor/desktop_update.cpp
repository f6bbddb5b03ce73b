// The self-update methods of Desktop: application info, the release check,
// the download page and the installation, which pauses monitoring and quits
// the application once the launcher runs.
#include <sys/utsname.h>

#include "base/diag.h"
#include "base/text.h"
#include "monitor/desktop.h"
#include "update/updater.h"

namespace tingchao {
namespace {

// The running system's name in lower case ("darwin", "linux").
std::string platformName() {
  struct utsname u {};
  if (::uname(&u) == 0 && u.sysname[0] != '\0') return toLowerASCII(u.sysname);
#ifdef __APPLE__
  return "darwin";
#else
  return "linux";
#endif
}

Error noUpdater() { return Error("更新组件不可用"); }

}  // namespace

AppInfo Desktop::GetAppInfo() {
  return AppInfo{platformName(), updater ? updater->current() : std::string(kAppVersion),
                 endpoints_.repository, updater != nullptr};
}

Result<UpdateInfo> Desktop::CheckForUpdates() {
  if (!updater) return noUpdater();
  auto release = updater->latest(ctx);
  if (!release) return release.error();
  return release->info;
}

void Desktop::OpenDownloads() { openURL(endpoints_.downloadsPage); }

Status Desktop::InstallUpdate() {
  if (!updater) return noUpdater();
  return updater->InstallUpdate(ctx, [this] {
    // The launcher waits for this process to end before it replaces the
    // bundle.
    Pause();
    if (shell_) {
      shell_->quit(ctx);
    } else {
      diag("update installed, but there is no shell to quit");
    }
  });
}

}  // namespace tingchao
