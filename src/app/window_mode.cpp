// `tingchao` with no mode: the application window; `tingchao --background`:
// the same without a window until the next launch.
#include <cstdio>
#include <cstdlib>

#include "app/messages.h"
#include "app/modes.h"

#ifdef TINGCHAO_HAVE_GUI
#include <optional>
#include <string_view>
#include "app/instance.h"
#include "base/diag.h"
#include "base/sync.h"
#include "monitor/desktop.h"
#include "shell/bridge.h"
#include "shell/desktop_methods.h"
#include "shell/gtk/startup_trace.h"
#include "shell/gtk/window_module.h"
#include "shell/session/sleep_inhibitor.h"
#endif

namespace tingchao {

#ifdef TINGCHAO_HAVE_GUI

namespace {

// Tells two cases apart: no display variable is set, or one is set but could not be opened. In the
// second the message lists what was tried, such as "WAYLAND_DISPLAY=wayland-0, DISPLAY=:0".
std::string displayRefusal() {
  std::string named;
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    if (!named.empty()) named += pick("、", ", ");
    named += std::string(name) + "=" + value;
  }
  if (named.empty()) {
    return pick("没有图形显示：请设置 DISPLAY 或 WAYLAND_DISPLAY，或用 --headless 在浏览器中使用",
                "no display: set DISPLAY or WAYLAND_DISPLAY, or use --headless and a browser");
  }
  return pick("无法连接图形显示（", "cannot open the display (") + named +
         pick("）：显示服务没有运行或拒绝连接", "): it is not running or refuses the connection");
}

// Hands the window the news that monitoring started or stopped.
class RunForwarder final : public RunObserver {
 public:
  // Until this is called fn_ is empty and runningChanged() does nothing, so changes before the
  // window has registered are dropped.
  void set(std::function<void()> fn) {
    MutexLock lock(mu_);
    fn_ = std::move(fn);
  }
  void runningChanged(bool) override {
    MutexLock lock(mu_);
    // Runs under mu_, so a set() from another thread waits until the call in progress has ended.
    if (fn_) fn_();
  }

 private:
  Mutex mu_;
  std::function<void()> fn_ GUARDED_BY(mu_);
};

}  // namespace

int runWindow(int argc, char** argv, const Endpoints& endpoints) {
  startupTrace("main: window mode");
  const bool background = argc > 1 && std::string_view(argv[1]) == "--background";
  // --background allows for one argument more. The one reported is the first surplus one:
  // "--background x" names argv[2].
  if (argc > (background ? 2 : 1)) {
    return usageError(std::string(pick("多余的参数：", "unexpected argument: ")) +
                      argv[background ? 2 : 1]);
  }
  // Declared before the back end, which tells them of every change until
  // its shutdown.
  SleepInhibitor inhibitor;
  RunForwarder forwarder;
  Application app = buildApplication(endpoints);
  app.desktop->addObserver(inhibitor);
  app.desktop->addObserver(forwarder);
  // Declared after app, so it is destroyed before the desktop its methods were registered with.
  Bridge bridge;
  registerDesktopMethods(bridge, *app.desktop);
  startupTrace("main: back end built");

  WindowSettings settings;  // title, sizes and background of the window
  settings.webDataDir = defaultWebDataDir();
  settings.startInBackground = background;
  auto folder = appConfigDir();
  const char* home = std::getenv("HOME");
  // An unset HOME is passed as "", since a std::string cannot be made from null; the id is then
  // derived from the folder's hash. Without a configuration folder the id keeps the default of
  // WindowSettings.
  if (folder) settings.applicationId = windowApplicationId(*folder, home != nullptr ? home : "");

  // Everything below runs in the primary instance only: a second launch
  // hands its activation to the running window and returns.
  std::optional<InstanceLock> instance;
  // The hooks refer to locals of this function, so none of them may be called after it returns.
  WindowHooks hooks;
  // instance is declared outside the hook so that a lock placed in it outlasts this call.
  hooks.claim = [&] { return claimConfigFolder(instance); };
  hooks.startup = [&](const Context& ctx, Shell& shell) { app.desktop->startup(ctx, shell); };
  hooks.shutdown = [&](const Context& ctx) { app.desktop->shutdown(ctx); };
  hooks.openBag = [&](const std::string& targetId) {
    // A failure is only logged; the window goes on.
    if (Status s = app.desktop->OpenBag(targetId); !s) {
      diag("window: the notification's bag: " + s.error().message());
    }
  };
  bool forwarded = false;
  hooks.forwarded = [&] { forwarded = true; };
  Desktop& desktop = *app.desktop;
  hooks.running = [&desktop] { return desktop.running(); };
  hooks.alertPending = [&desktop] { return desktop.GetState().Alert.has_value(); };
  // Empty means that no yes or no is stored, which the window can tell from a stored false.
  hooks.backgroundChoice = [&desktop]() -> std::optional<bool> {
    Json v = desktop.GetPreferences()["background"];
    if (v.is_boolean()) return v.get<bool>();
    return std::nullopt;
  };
  hooks.rememberBackground = [&desktop](bool on) {
    if (auto r = desktop.SetPreference("background", on); !r) {
      diag("window: the close choice: " + r.error().message());
    }
  };
  hooks.start = [&desktop] {
    // The hook returns nothing, so a failed start is shown in the desktop's log.
    if (Status s = desktop.Start(); !s) desktop.addLog("无法开始监控：" + s.error().message());
  };
  hooks.pause = [&desktop] { desktop.Pause(); };
  // Completes the path from the back end to the window: the desktop notifies forwarder, which
  // calls the function given here.
  hooks.watchRunning = [&forwarder](std::function<void()> changed) {
    forwarder.set(std::move(changed));
  };

  if (Status s = runWindowFromModule(settings, bridge, hooks); !s) {
    // Only this error is explained from the display variables; others carry their own message.
    if (is(s.error(), errNoDisplay)) {
      complain(displayRefusal());
    } else {
      complain(s.error().message());
    }
    return 1;
  }
  // Handing over to a running window counts as success, so the note is followed by status 0.
  if (forwarded) {
    std::fputs(pick("墨川听潮已在运行：已切换到它的窗口。\n",
                    "Tingchao is already running: its window was brought forward.\n"),
               stderr);
  }
  return 0;
}

#else

int runWindow(int, char**, const Endpoints&) {
  complain(pick("此版本没有窗口（构建时未启用 TINGCHAO_GUI）；请用 --headless",
                "this build has no window (built without TINGCHAO_GUI); use --headless"));
  return 1;
}

#endif

}  // namespace tingchao
