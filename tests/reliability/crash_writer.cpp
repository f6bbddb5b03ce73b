// Saves numbered versions of one kind of file as fast as it can, through the
// application's own writers, until it is killed:
//
//   crash_writer settings|catalog FIRST-VERSION
//
// The configuration folder comes from XDG_CONFIG_HOME. Writes "ready\n" to
// standard output once set up, then the number of every version whose save
// returned, one per line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "base/files.h"
#include "catalog/catalog_service.h"
#include "monitor/desktop.h"
#include "tests/fakes/recording_shell.h"
#include "tests/reliability/crash_versions.h"

using namespace tingchao;

namespace {

void say(const std::string& line) {
  std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::_Exit(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_writer settings|catalog FIRST-VERSION\n");
    return 2;
  }
  const std::string kind = argv[1];
  int64_t version = std::atoll(argv[2]);

  if (kind == "settings") {
    fakes::RecordingShell shell;
    DesktopOptions options;
    auto desktop = NewDesktop(nullptr, options);
    desktop->startup(Context::background(), shell);
    say("ready");
    for (;; ++version) {
      if (auto s = desktop->SaveBark(crash::barkFor(version)); !s) {
        std::fprintf(stderr, "save %lld: %s\n", static_cast<long long>(version),
                     s.error().message().c_str());
        return 1;
      }
      say(std::to_string(version));
    }
  }
  if (kind == "catalog") {
    auto dir = userConfigDir();
    if (!dir) return 1;
    const std::string settingsPath = *dir + "/Corvanto/Tingchao2/settings.json";
    say("ready");
    for (;; ++version) {
      auto s = writeCatalogCache(settingsPath, "cn", crash::storesFor(version),
                                 crash::productsFor(version), crash::updateTimeFor(version));
      if (!s) {
        std::fprintf(stderr, "save %lld: %s\n", static_cast<long long>(version),
                     s.error().message().c_str());
        return 1;
      }
      say(std::to_string(version));
    }
  }
  std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
  return 2;
}
