// The entry point of the loadable window module.
#include "shell/gtk/window_module.h"

extern "C" __attribute__((visibility("default"))) void tingchao_run_gtk_window(
    const tingchao::WindowSettings* settings, const tingchao::Bridge* bridge,
    const tingchao::WindowHooks* hooks, tingchao::Status* result) {
  *result = tingchao::runGtkWindow(*settings, *bridge, *hooks);
}
