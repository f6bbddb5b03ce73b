// Stand-ins for the macOS tools the installer runs, for tests on any POSIX
// system: small shell scripts written into a private folder.
//   ditto      "-x -k ZIP DIR" unzips; "SRC DST" copies (cp -R), or fails
//              while the marker "fail-copy" (or once: "fail-copy-once") is set
//   plutil     "-extract KEY raw -o - FILE" reads a <key>/<string> pair
//   codesign   refuses a bundle holding Contents/UNSIGNED
//   xattr      does nothing
//   osascript  records its arguments; refuses while "refuse-admin" is set,
//              else runs the command of "do shell script ..." with /bin/sh
//   open       records its argument
// /bin/sh, /bin/mv and /bin/rm stay the real ones. Tests only.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/test_env.h"
#include "tests/support/files.h"
#include "update/install_macos.h"
#include "update/install_scripts.h"
#include "update/os_tools.h"

extern char** environ;

namespace tingchao::fakes {

using support::readTextFile;
using support::writeTextFile;

class FakeMacTools {
 public:
  FakeMacTools() {
    const std::string state = "STATE=" + shellQuote(stateDir()) + "\n";
    tool("ditto", state + R"sh(printf '%s\n' "ditto $*" >>"$STATE/calls"
if [ "$1" = "-x" ]; then
  exec unzip -q -o "$3" -d "$4"
fi
if [ -e "$STATE/fail-copy" ] || [ -e "$STATE/fail-copy-once" ]; then
  rm -f "$STATE/fail-copy-once"
  mkdir -p "$2"
  echo "ditto: $2: copy failed" >&2
  exit 1
fi
exec cp -R "$1" "$2"
)sh");
    tool("plutil", state + R"sh(printf '%s\n' "plutil $*" >>"$STATE/calls"
key=$2
file=$6
if [ ! -f "$file" ]; then
  echo "$file: file does not exist or is not readable or is not a regular file" >&2
  exit 1
fi
awk -v want="<key>$key</key>" '
  found { v = $0; sub(/^[ \t]*<string>/, "", v); sub(/<\/string>[ \t]*$/, "", v); print v; ok = 1; exit }
  index($0, want) { found = 1 }
  END { if (!ok) exit 1 }' "$file" || {
  echo "Could not extract value, error: No value at that key path or invalid key path: $key" >&2
  exit 1
}
)sh");
    tool("codesign", state + R"sh(printf '%s\n' "codesign $*" >>"$STATE/calls"
for last; do :; done
if [ ! -d "$last" ]; then
  echo "$last: No such file or directory" >&2
  exit 1
fi
if [ -e "$last/Contents/UNSIGNED" ]; then
  echo "$last: code object is not signed at all" >&2
  exit 1
fi
exit 0
)sh");
    tool("xattr", state + R"sh(printf '%s\n' "xattr $*" >>"$STATE/calls"
exit 0
)sh");
    tool("osascript", state + R"sh(printf '%s\n' "osascript" >>"$STATE/calls"
i=0
for a; do
  i=$((i + 1))
  printf '%s' "$a" >"$STATE/osascript.arg$i"
done
printf '%s' "$i" >"$STATE/osascript.argc"
if [ -e "$STATE/refuse-admin" ]; then
  echo "execution error: User canceled. (-128)" >&2
  exit 1
fi
text=$2
cmd=${text#do shell script \"}
cmd=${cmd%\" with administrator privileges}
cmd=$(printf '%s' "$cmd" | sed -e 's/\\\(.\)/\1/g')
exec /bin/sh -c "$cmd"
)sh");
    tool("open", state + R"sh(printf '%s\n' "open" >>"$STATE/calls"
printf '%s\n' "$1" >>"$STATE/opened"
exit 0
)sh");
    // A "sleep" that returns at once, for PATH: the wait loop of the install
    // script then runs its 200 rounds in a moment.
    writeTextFile(dir_.str() + "/quick/sleep", "#!/bin/sh\nexit 0\n", 0755);
  }

  MacInstallTools tools() const {
    MacInstallTools t;
    t.ditto = bin("ditto");
    t.plutil = bin("plutil");
    t.codesign = bin("codesign");
    t.xattr = bin("xattr");
    t.osascript = bin("osascript");
    t.open = bin("open");
    return t;
  }

  std::string stateDir() const { return dir_.str() + "/state"; }
  std::string quickSleepDir() const { return dir_.str() + "/quick"; }

  void setMarker(const std::string& name) { writeTextFile(stateDir() + "/" + name, ""); }
  void clearMarker(const std::string& name) { std::filesystem::remove(stateDir() + "/" + name); }

  std::string calls() const { return readTextFile(stateDir() + "/calls"); }
  // Paths handed to "open", one per line.
  std::string opened() const { return readTextFile(stateDir() + "/opened"); }
  std::vector<std::string> osascriptArgs() const {
    std::vector<std::string> args;
    int n = std::atoi(readTextFile(stateDir() + "/osascript.argc").c_str());
    for (int i = 1; i <= n; ++i) {
      args.push_back(readTextFile(stateDir() + "/osascript.arg" + std::to_string(i)));
    }
    return args;
  }

 private:
  std::string bin(const std::string& name) const { return dir_.str() + "/bin/" + name; }
  void tool(const std::string& name, const std::string& body) {
    std::filesystem::create_directories(stateDir());
    writeTextFile(bin(name), "#!/bin/sh\n" + body, 0755);
  }

  TempDir dir_;
};

// An application bundle: Contents/Info.plist with the identifier and
// version, Contents/MacOS/tingchao, a file named `marker` in Contents, and
// Contents/UNSIGNED when the stand-in codesign is to refuse it.
inline void writeBundle(const std::string& path, const std::string& identifier,
                        const std::string& version, const std::string& marker,
                        bool signedBundle = true) {
  writeTextFile(path + "/Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\">\n<dict>\n"
                "\t<key>CFBundleExecutable</key>\n\t<string>tingchao</string>\n"
                "\t<key>CFBundleIdentifier</key>\n\t<string>" +
                    identifier +
                    "</string>\n"
                    "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
                    version + "</string>\n</dict>\n</plist>\n");
  writeTextFile(path + "/Contents/MacOS/tingchao", "#!/bin/sh\n", 0755);
  writeTextFile(path + "/Contents/" + marker, marker);
  if (!signedBundle) writeTextFile(path + "/Contents/UNSIGNED", "");
}

// The bytes of a zip archive of `entry` (a name inside `dir`), symbolic links
// stored as links. Empty when zip failed.
inline std::string zipEntry(const std::string& dir, const std::string& entry) {
  std::string out = dir + "/.archive.zip";
  std::filesystem::remove(out);
  auto run =
      runTool("/bin/sh", {"-c", "cd \"$1\" && zip -qry \"$2\" \"$3\"", "sh", dir, out, entry});
  if (!run || run->exitStatus != 0) return {};
  std::string bytes = readTextFile(out);
  std::filesystem::remove(out);
  return bytes;
}

// A child process standing in for the running application; kill() ends it
// (and reaps it) as quitting would.
class FakeApplication {
 public:
  FakeApplication() {
    char sh[] = "/bin/sh";
    char c[] = "-c";
    char cmd[] = "exec sleep 60";
    char* argv[] = {sh, c, cmd, nullptr};
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~FakeApplication() { kill(); }
  FakeApplication(const FakeApplication&) = delete;
  FakeApplication& operator=(const FakeApplication&) = delete;
  int pid() const { return pid_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// The process id of a process that has already ended.
inline int endedProcessID() {
  FakeApplication app;
  int pid = app.pid();
  app.kill();
  return pid;
}

}  // namespace tingchao::fakes
