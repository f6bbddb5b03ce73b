// The loopback release host as a program of its own, for tests that run the
// application as a separate process (the page's end-to-end tests).
//
//   fake_release_host --tag v2.1.0 [--name TEXT] [--notes TEXT] [--package-size BYTES]
//                     [--deb FILE]
//
// Publishes one latest release with both platforms' packages and checksum
// files, listed on GitHub's download host (never fetched: a copy that cannot
// install itself downloads nothing), prints "listening
// http://127.0.0.1:PORT" and serves until SIGINT or SIGTERM. With --deb the
// Linux package is FILE instead, served from here with its real size and
// SHA-256 (for a program that trusts this loopback host).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fakes/release_host.h"
#include "update/updater.h"

using tingchao::Json;
using tingchao::fakes::ReleaseAssetEntry;
using tingchao::fakes::ReleaseHost;

int main(int argc, char** argv) {
  std::string tag, name, notes, debFile;
  long long packageSize = 5 * 1024 * 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--tag") {
      tag = value;
    } else if (flag == "--name") {
      name = value;
    } else if (flag == "--notes") {
      notes = value;
    } else if (flag == "--deb") {
      debFile = value;
    } else if (flag == "--package-size") {
      packageSize = std::atoll(value.c_str());
    } else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  if (tag.empty() || argc % 2 == 0) {
    std::cerr << "usage: fake_release_host --tag TAG [--name TEXT] [--notes TEXT] "
                 "[--package-size BYTES] [--deb FILE]\n";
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
  std::string deb = ReleaseHost::debName(version);
  std::string download = "https://github.com/corvanto/tingchao/releases/download/" + tag + "/";
  Json extra = Json::object();
  if (!name.empty()) extra["name"] = name;
  extra["body"] = notes;
  std::vector<ReleaseAssetEntry> assets = {
      {package, download + package, packageSize},
      {package + ".sha256", download + package + ".sha256", 97},
      {deb, download + deb, packageSize},
      {deb + ".sha256", download + deb + ".sha256", 90}};
  if (!debFile.empty()) {
    std::ifstream in(debFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::cerr << "cannot read " << debFile << "\n";
      return 2;
    }
    std::string sum = tingchao::sha256Hex(bytes) + "  " + deb + "\n";
    host.setAsset(deb, tingchao::fakes::ReleaseAnswer{.body = bytes});
    host.setAsset(deb + ".sha256",
                  tingchao::fakes::ReleaseAnswer{.body = sum, .contentType = "text/plain"});
    assets[2] = {deb, host.assetURL(deb), static_cast<int64_t>(bytes.size())};
    assets[3] = {deb + ".sha256", host.assetURL(deb + ".sha256"), static_cast<int64_t>(sum.size())};
  }
  host.setLatestDocument(ReleaseHost::releaseDocument(tag, assets, extra));

  std::printf("listening %s\n", host.base().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
