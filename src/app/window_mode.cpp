// `tingchao` with no mode: the application window.
#include <cstdio>

#include "app/modes.h"

#ifdef TINGCHAO_HAVE_GUI
#include "monitor/desktop.h"
#include "shell/bridge.h"
#include "shell/desktop_methods.h"
#include "shell/gtk/startup_trace.h"
#include "shell/gtk/window_module.h"
#endif

namespace tingchao {

#ifdef TINGCHAO_HAVE_GUI

int runWindow(int, char**, const Endpoints& endpoints) {
  startupTrace("main: window mode");
  Application app = buildApplication(endpoints);
  Bridge bridge;
  registerDesktopMethods(bridge, *app.desktop);
  startupTrace("main: back end built");

  WindowSettings settings;  // title, sizes and background of the window
  settings.webDataDir = defaultWebDataDir();
  WindowHooks hooks;
  hooks.startup = [&](const Context& ctx, Shell& shell) { app.desktop->startup(ctx, shell); };
  hooks.shutdown = [&](const Context& ctx) { app.desktop->shutdown(ctx); };

  if (Status s = runWindowFromModule(settings, bridge, hooks); !s) {
    std::fprintf(stderr, "tingchao: %s\n", s.error().message().c_str());
    return 1;
  }
  return 0;
}

#else

int runWindow(int, char**, const Endpoints&) {
  std::fputs(
      "tingchao: this build has no window (built without TINGCHAO_GUI); "
      "use --headless\n",
      stderr);
  return 1;
}

#endif

}  // namespace tingchao
