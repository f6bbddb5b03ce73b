// The Linux installation: a release's Debian package, installed by the
// package manager with the user's consent, when the running program is the
// one that package installed. After the SHA-256 check the package's own
// name and version are read (dpkg-deb), then `pkexec apt-get install -y
// <file>` runs (polkit asks for an administrator's password); a launcher
// that waits for this process to end starts the new version. A program
// built from source is not the package's, and is not touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tingchao {

// The Debian package's name.
inline constexpr const char* kDebPackage = "tingchao";
inline constexpr const char* kDebPackageMissing =
    "GitHub Release 缺少 Linux 安装包（.deb）或 SHA-256 校验文件";

struct LinuxInstallTools {
  std::string pkexec = "/usr/bin/pkexec";
  std::string aptGet = "/usr/bin/apt-get";
  std::string dpkgQuery = "/usr/bin/dpkg-query";
  std::string dpkgDeb = "/usr/bin/dpkg-deb";
  std::string sh = "/bin/sh";

  // The first tool that is not an executable file here, or "" when every
  // one is.
  std::string missing() const;
};

// "tingchao_<version>_<architecture>.deb" for this build's architecture
// (amd64 on x86-64).
std::string debPackageName(const std::string& version);

// Whether the answer of `dpkg-query -S <path>` says the package kDebPackage
// owns exactly `path` (lines "pkg[:arch][, pkg...]: path").
bool dpkgOwns(std::string_view queryOutput, std::string_view path);

// The fields "Package: ..." and "Version: ..." of `dpkg-deb -f FILE Package
// Version`; empty when absent.
struct DebFields {
  std::string package;
  std::string version;
};
DebFields parseDebFields(std::string_view output);

// The /bin/sh program of the launcher that restarts the application: its
// arguments are the process id to wait for, the log file, the new version,
// then the program and its arguments. It waits up to 40 s for the process
// to end (and starts nothing when it does not), then runs the program.
extern const char* const kRestartScript;

// The arguments this process was started with, less the program itself
// (/proc/self/cmdline); empty when they cannot be read.
std::vector<std::string> ownArguments();

}  // namespace tingchao
