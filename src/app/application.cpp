#include <cstdlib>
#include <string>

#include "app/modes.h"
#include "monitor/desktop.h"
#include "store/pickup_query.h"
#include "update/updater.h"

namespace tingchao {

Application::Application() = default;
Application::~Application() = default;
Application::Application(Application&&) noexcept = default;

Application buildApplication(const Endpoints& endpoints, ApplicationOptions appOptions) {
  Application app;
#ifndef TINGCHAO_NO_RELEASE_CHECK
  // The production trust rule; tests build updaters with their own.
  AssetURLCheck trusted = isTrustedGitHubAssetURL;
  UpdateSystem system;
#ifdef TINGCHAO_TEST_HOOKS
  // Test builds only, like the CA file below: the package manager's tools
  // from a folder of stand-ins, and downloads from a release host on
  // loopback, so that the package's own test can take an update the whole
  // way without touching the machine.
  if (const char* dir = std::getenv("TINGCHAO_TEST_UPDATE_TOOLS"); dir != nullptr && *dir != '\0') {
    const std::string d = dir;
    system.linuxTools.pkexec = d + "/pkexec";
    system.linuxTools.aptGet = d + "/apt-get";
    system.linuxTools.dpkgQuery = d + "/dpkg-query";
  }
  if (const char* loopback = std::getenv("TINGCHAO_TEST_TRUST_LOOPBACK");
      loopback != nullptr && std::string(loopback) == "1") {
    trusted = [](const Url& u) {
      return (u.scheme == "http" && u.host == "127.0.0.1") || isTrustedGitHubAssetURL(u);
    };
  }
#endif
  app.updater = newGitHubUpdater(endpoints.releaseAPI, kAppVersion, newUpdateClient(),
                                 std::move(trusted), std::move(system));
#endif
  DesktopOptions options;
  options.endpoints = endpoints;
  options.startAtLaunch = appOptions.startMonitoring;
  app.pickup = std::make_unique<PickupService>(endpoints, Clock::system());
  options.query = [pickup = app.pickup.get()](const Context& ctx, const Area& area,
                                              const Store& store,
                                              const std::vector<Product>& products) {
    return pickup->QueryRetailPickup(ctx, area, store, products);
  };
  options.queryErrorStatus = StockQueryFailure;
#ifdef TINGCHAO_TEST_HOOKS
  // Test builds only (the release build has no tests and no such code): one
  // more CA for the Bark and statistics clients, so that end-to-end tests can
  // run a Bark receiver with a certificate of their own. The shipped program
  // trusts the system's CA store and nothing else.
  if (const char* ca = std::getenv("TINGCHAO_TEST_CA_FILE"); ca != nullptr && *ca != '\0') {
    options.caFile = ca;
  }
#endif
  app.desktop = NewDesktop(app.updater.get(), std::move(options));
  return app;
}

}  // namespace tingchao
