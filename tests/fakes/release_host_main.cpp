// The loopback release host as a program of its own, for tests that run the
// application as a separate process (the page's end-to-end tests).
//
//   fake_release_host --tag v2.1.0 [--name TEXT] [--notes TEXT] [--package-size BYTES]
//
// Publishes one latest release whose package and checksum file are listed on
// GitHub's download host (they are never fetched: this build refuses to
// install before downloading), prints "listening http://127.0.0.1:PORT" and
// serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/fakes/release_host.h"

using tingchao::Json;
using tingchao::fakes::ReleaseAssetEntry;
using tingchao::fakes::ReleaseHost;

int main(int argc, char** argv) {
  std::string tag, name, notes;
  long long packageSize = 5 * 1024 * 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--tag") {
      tag = value;
    } else if (flag == "--name") {
      name = value;
    } else if (flag == "--notes") {
      notes = value;
    } else if (flag == "--package-size") {
      packageSize = std::atoll(value.c_str());
    } else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  if (tag.empty() || argc % 2 == 0) {
    std::cerr << "usage: fake_release_host --tag TAG [--name TEXT] [--notes TEXT] "
                 "[--package-size BYTES]\n";
    return 2;
  }

  // Block the stop signals before the server's threads start, so that only
  // sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  ReleaseHost host;
  std::string version = tag.size() > 1 && tag[0] == 'v' ? tag.substr(1) : tag;
  std::string package = ReleaseHost::packageName(version);
  std::string download = "https://github.com/corvanto/tingchao/releases/download/" + tag + "/";
  Json extra = Json::object();
  if (!name.empty()) extra["name"] = name;
  extra["body"] = notes;
  host.setLatestDocument(ReleaseHost::releaseDocument(
      tag,
      {ReleaseAssetEntry{package, download + package, packageSize},
       ReleaseAssetEntry{package + ".sha256", download + package + ".sha256", 97}},
      extra));

  std::printf("listening %s\n", host.base().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
