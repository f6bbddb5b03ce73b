#include <cstdlib>

#include "app/modes.h"
#include "monitor/desktop.h"
#include "store/pickup_query.h"
#include "update/updater.h"

namespace tingchao {

Application::Application() = default;
Application::~Application() = default;
Application::Application(Application&&) noexcept = default;

Application buildApplication(const Endpoints& endpoints) {
  Application app;
  // The production trust rule; tests build updaters with their own.
  app.updater = newGitHubUpdater(endpoints.releaseAPI, kAppVersion, newUpdateClient(),
                                 isTrustedGitHubAssetURL);
  DesktopOptions options;
  options.endpoints = endpoints;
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
