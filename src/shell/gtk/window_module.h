// The window, loaded on demand.
//
// Loading GTK and WebKit costs some 150 ms of dynamic linking, which the
// command line and headless mode never need. So the window code is built as a
// loadable module that is compiled into the executable (the program stays one
// file) and loaded from memory only when a window opens. The module takes the
// back end's symbols from the executable, which exports them.
#pragma once

#include <string>

#include "base/error.h"
#include "shell/gtk/gtk_window.h"

namespace tingchao {

// Loads the window module and runs runGtkWindow() from it.
Status runWindowFromModule(const WindowSettings& settings, const Bridge& bridge,
                           const WindowHooks& hooks);

// The folder for WebKit's data under the user's cache folder, or "" when
// there is no cache folder.
std::string defaultWebDataDir();

}  // namespace tingchao

// The module's one entry point (looked up by name).
extern "C" void tingchao_run_gtk_window(const tingchao::WindowSettings* settings,
                                        const tingchao::Bridge* bridge,
                                        const tingchao::WindowHooks* hooks,
                                        tingchao::Status* result);
