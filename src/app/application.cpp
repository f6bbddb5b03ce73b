#include "app/modes.h"
#include "monitor/desktop.h"

namespace tingchao {

// The updater is completed by the update module; until then it is opaque.
class githubUpdater {};

Application::Application() = default;
Application::~Application() = default;
Application::Application(Application&&) noexcept = default;

Application buildApplication(const Endpoints& endpoints) {
  Application app;
  app.updater = std::make_unique<githubUpdater>();
  DesktopOptions options;
  options.endpoints = endpoints;
  app.desktop = NewDesktop(app.updater.get(), std::move(options));
  return app;
}

}  // namespace tingchao
