// The program's modes, each run from main.
#pragma once

#include <memory>
#include <string>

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
struct ApplicationOptions {
  // Monitoring starts at launch when the watch list is not empty (--start).
  bool startMonitoring = false;
};
Application buildApplication(const Endpoints& endpoints, ApplicationOptions options = {});

// Exit statuses: 0 done, 1 failed (including another instance running on
// the configuration folder, or no display), 2 a wrong command line.
//
// The command line's help text, and the complaint about a wrong command
// line (to standard error, with a pointer to --help); returns 2.
const char* usageText();
int usageError(const std::string& problem);

// Says on standard error when there is no configuration folder (settings
// then cannot be saved); the modes that run the back end call it at start.
void warnWithoutConfigFolder();

// `tingchao` (no mode): the GTK window. Returns the exit status.
int runWindow(int argc, char** argv, const Endpoints& endpoints);
// `tingchao --headless [--listen 127.0.0.1:PORT] [--start]`, and
// `tingchao --headless --print-url`.
int runHeadless(int argc, char** argv, const Endpoints& endpoints);
// `tingchao query <area> <store-number> <part-number>... [--district <text>]`.
int runQueryCommand(int argc, char** argv, const Endpoints& endpoints);

}  // namespace tingchao
