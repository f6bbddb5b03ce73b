// The desktop window: GTK 3 with a WebKitGTK view of the embedded page.
//
// The page is served from the custom scheme "tingchao://app/" (no network
// listener at all); a script injected at document start gives it the
// window.Desktop proxy, whose calls travel through a script message handler
// with reply, run on a pool of threads that grows while all are busy and are answered on the GTK
// main loop with JSON data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "shell/assets.h"

namespace tingchao {

class Bridge;
class Shell;

struct WindowSettings {
  std::string title = "墨川听潮 2026";
  int width = 1180;
  int height = 800;
  int minWidth = 960;
  int minHeight = 720;
  uint8_t red = 235, green = 235, blue = 235, alpha = 255;  // background
  // Threads that run the page's calls: started at once, and at most (more
  // start while every one is busy, so slow calls never hold up GetState).
  int callThreads = 8;
  int maxCallThreads = 64;
  // Finds the page's files; the embedded front end by default.
  std::function<const Asset*(std::string_view path)> findAsset = tingchao::findAsset;
  // WebKit's data and cache folders live here ("" : an ephemeral session
  // that writes nothing to disk).
  std::string webDataDir;
  // The GtkApplication id: one instance per id and user session bus (a
  // second launch activates the first). Without a session bus every launch
  // is its own instance, and the back end's own lock decides; so is every
  // run when this is "".
  std::string applicationId = "com.corvanto.Tingchao";
  // The window's icon and the notifications' icon, by its name in the icon
  // theme, and the desktop entry that notifications name.
  std::string iconName = "com.corvanto.Tingchao";
  std::string desktopEntry = "com.corvanto.Tingchao";
  // Starts without a window, in the background (`tingchao --background`).
  bool startInBackground = false;
  // A status icon (StatusNotifierItem) where the desktop has a tray.
  bool statusIcon = true;
};

// The window could not open because there is no display to open it on.
inline constexpr ErrorKind errNoDisplay{"no display"};

// The hooks run on the main thread, and only in the primary instance except
// `forwarded`.
struct WindowHooks {
  // Called once when this process is the primary instance, before anything
  // else: an error ends the run with it (another back end holds the
  // configuration folder).
  std::function<Status()> claim;
  // Called once before the page loads, with the application context and
  // the window's shell.
  std::function<void(const Context& ctx, Shell& shell)> startup;
  // Called once after the window has closed and every call has finished.
  std::function<void(const Context& ctx)> shutdown;
  // The action "前往购物袋" of a find's notification, with the
  // notification's id (the target's ID).
  std::function<void(const std::string& notificationId)> openBag;
  // This launch found the application running and handed it the
  // activation (its window comes forward); nothing else ran.
  std::function<void()> forwarded;

  // ---- The background ----
  // Whether monitoring runs, and whether an alert waits to be seen.
  std::function<bool()> running;
  std::function<bool()> alertPending;
  // The remembered answer to the close question, and saving one.
  std::function<std::optional<bool>()> backgroundChoice;
  std::function<void(bool background)> rememberBackground;
  // The status icon's "开始监控" and "暂停监控".
  std::function<void()> start;
  std::function<void()> pause;
  // Called before startup with the function that the back end calls, from
  // any thread, whenever monitoring starts or stops; called with an empty
  // function once the main loop has ended.
  std::function<void(std::function<void()> changed)> watchRunning;
};

// Runs the window until it closes (by the user, Shell::quit, SIGINT or
// SIGTERM), as the primary instance of settings.applicationId; a later
// launch of the same id brings the window forward. When the id is already
// running, hands it the activation, calls hooks.forwarded and returns.
// The window is built at the first activation and presented at every later
// one, so that a back end that outlives its window (one kept in the
// background) can show a new one on the next launch. Closing the window
// while monitoring runs asks whether to go on in the background (unless the
// answer was remembered); in the background the web view and its WebKit
// processes are freed, and a launch, the status icon's "显示窗口" or an
// alert builds the window again. Fails with errNoDisplay
// when there is no display to open it on. `bridge` must hold every method
// before this is called; it is only read.
Status runGtkWindow(const WindowSettings& settings, const Bridge& bridge, const WindowHooks& hooks);

}  // namespace tingchao
