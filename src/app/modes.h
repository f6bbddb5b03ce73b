// The program's modes, each run from main.
#pragma once

#include <memory>

#include "base/endpoints.h"

namespace tingchao {

class Desktop;
class githubUpdater;
class PickupService;

// The back end as the program runs it: the updater and Desktop wired with
// the store query, its classifier and the given endpoints.
struct Application {
  // The stock query with its per-area sessions; declared first so that it
  // outlives Desktop, which calls it.
  std::unique_ptr<PickupService> pickup;
  std::unique_ptr<githubUpdater> updater;
  std::unique_ptr<Desktop> desktop;
  Application();
  ~Application();
  Application(Application&&) noexcept;
};
Application buildApplication(const Endpoints& endpoints);

// `tingchao` (no mode): the GTK window. Returns the exit status.
int runWindow(int argc, char** argv, const Endpoints& endpoints);
// `tingchao --headless [--listen 127.0.0.1:PORT]`.
int runHeadless(int argc, char** argv, const Endpoints& endpoints);
// `tingchao query <area> <store-number> <part-number>... [--district <text>]`.
int runQueryCommand(int argc, char** argv, const Endpoints& endpoints);

}  // namespace tingchao
