// The macOS installation: the tools it runs (ditto unpacks and copies the
// bundle, plutil reads its Info.plist, codesign verifies it, osascript asks
// for administrator rights, open reopens the application) and the rule for
// where an application may update itself from. The steps themselves are
// githubUpdater's plistValue, currentApplicationPath and
// prepareAndLaunchUpdate (install_macos.cpp); the two scripts they write are
// in update/install_scripts.h.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tingchao {

// The one bundle a package holds, and the installed application's name.
inline constexpr const char* kBundleName = "墨川听潮 2026.app";
// The application's own bundle identifier; a package must carry the same.
inline constexpr const char* kBundleIdentifier = "app.corvanto.tingchao2";

struct MacInstallTools {
  std::string ditto = "/usr/bin/ditto";
  std::string plutil = "/usr/bin/plutil";
  std::string codesign = "/usr/bin/codesign";
  std::string xattr = "/usr/bin/xattr";
  std::string osascript = "/usr/bin/osascript";
  std::string open = "/usr/bin/open";
  std::string sh = "/bin/sh";
  std::string mv = "/bin/mv";
  std::string rm = "/bin/rm";

  // The first tool that is not an executable file here, or "" when every
  // one is (on macOS all of them are; elsewhere this installer cannot run).
  std::string missing() const;
};

// The package's asset name for `version`, and what the release check says
// when a newer release lacks it or its checksum file.
std::string macPackageName(const std::string& version);
inline constexpr const char* kMacPackageMissing =
    "GitHub Release 缺少 macOS 通用更新包或 SHA-256 校验文件";

// Refuses an application that runs from a mounted disk image ("/Volumes/...")
// or from the copy macOS makes of a quarantined application.
Status checkInstallLocation(std::string_view appPath);

}  // namespace tingchao
