// Stand-ins for the package manager's tools the Linux installer runs, for
// tests: small shell scripts in a private folder that write every call, one
// line each, to one calls file (which the test's own steps may append to, so
// the order of everything is on record).
//   pkexec      runs its arguments; exits 126 without running anything while
//               the marker "refuse" is set (the password dialog dismissed)
//   apt-get     "install -y FILE": unpacks FILE with dpkg-deb -x into the
//               folder root(), or fails with status 100 while "apt-fail" is
//               set
//   dpkg-query  "-S PATH": answers that the package tingchao owns PATH,
//               unless the marker "not-owned" is set
// dpkg-deb and /bin/sh stay the real ones. Also builds small Debian
// packages with the real dpkg-deb.
#pragma once

#include <filesystem>
#include <string>

#include "tests/fakes/test_env.h"
#include "tests/support/files.h"
#include "update/install_linux.h"
#include "update/install_scripts.h"
#include "update/os_tools.h"

namespace tingchao::fakes {

class FakeLinuxTools {
 public:
  FakeLinuxTools() {
    std::filesystem::create_directories(stateDir());
    std::filesystem::create_directories(root());
    const std::string head =
        "#!/bin/sh\nSTATE=" + shellQuote(stateDir()) + "\nROOT=" + shellQuote(root()) + "\n";
    tool("pkexec", head + R"sh(printf '%s\n' "pkexec $*" >>"$STATE/calls"
if [ -e "$STATE/refuse" ]; then
  echo "Error executing command as another user: Request dismissed" >&2
  exit 126
fi
exec "$@"
)sh");
    tool("apt-get", head + R"sh(printf '%s\n' "apt-get $*" >>"$STATE/calls"
if [ -e "$STATE/apt-fail" ]; then
  echo "Reading package lists..."
  echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2
  exit 100
fi
echo "Unpacking tingchao over the installed version ..."
exec dpkg-deb -x "$3" "$ROOT"
)sh");
    tool("dpkg-query", head + R"sh(printf '%s\n' "dpkg-query $*" >>"$STATE/calls"
if [ -e "$STATE/not-owned" ]; then
  echo "dpkg-query: no path found matching pattern $2" >&2
  exit 1
fi
printf 'tingchao: %s\n' "$2"
)sh");
  }

  LinuxInstallTools tools() const {
    LinuxInstallTools t;
    t.pkexec = bin("pkexec");
    t.aptGet = bin("apt-get");
    t.dpkgQuery = bin("dpkg-query");
    return t;
  }

  std::string stateDir() const { return dir_.str() + "/state"; }
  // Where the stand-in apt-get "installs" packages.
  std::string root() const { return dir_.str() + "/root"; }
  std::string callsPath() const { return stateDir() + "/calls"; }
  std::string calls() const { return support::readTextFile(callsPath()); }
  void setMarker(const std::string& name) { support::writeTextFile(stateDir() + "/" + name, ""); }

 private:
  std::string bin(const std::string& name) const { return dir_.str() + "/bin/" + name; }
  void tool(const std::string& name, const std::string& text) {
    support::writeTextFile(bin(name), text, 0755);
  }

  TempDir dir_;
};

// The bytes of a Debian package named `package` at `version` that installs
// /usr/bin/tingchao (a script printing "tingchao VERSION"); empty when
// dpkg-deb failed.
inline std::string buildDeb(const std::string& dir, const std::string& package,
                            const std::string& version) {
  const std::string tree = dir + "/deb-" + package + "-" + version;
  std::filesystem::remove_all(tree);
  support::writeTextFile(tree + "/DEBIAN/control",
                         "Package: " + package + "\nVersion: " + version +
                             "\nArchitecture: amd64\nMaintainer: Test <test@example.org>\n"
                             "Description: test package\n");
  support::writeTextFile(tree + "/usr/bin/tingchao",
                         "#!/bin/sh\necho \"tingchao " + version + "\"\n", 0755);
  const std::string out = tree + ".deb";
  auto run = runTool("/usr/bin/dpkg-deb", {"--root-owner-group", "-Zgzip", "--build", tree, out});
  if (!run || run->exitStatus != 0) return {};
  return support::readTextFile(out);
}

}  // namespace tingchao::fakes
