#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.h"
#include "shell/gtk/window_module.h"

// The module's bytes, placed in the executable by window_blob.cpp.
extern "C" const unsigned char tingchao_window_module[];
extern "C" const unsigned char tingchao_window_module_end[];

namespace tingchao {

std::string defaultWebDataDir() {
  auto cache = userCacheDir();
  if (!cache) return "";
  return joinPath(joinPath(joinPath(*cache, "Corvanto"), "Tingchao2"), "webkit");
}

Status runWindowFromModule(const WindowSettings& settings, const Bridge& bridge,
                           const WindowHooks& hooks) {
  int fd = ::memfd_create("tingchao-window", MFD_CLOEXEC);
  if (fd < 0) return systemError("memfd_create", "tingchao-window", errno);
  const unsigned char* data = tingchao_window_module;
  size_t left = static_cast<size_t>(tingchao_window_module_end - tingchao_window_module);
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return systemError("write", "tingchao-window", err);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Never closed: GTK and WebKit cannot be unloaded.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return Error(std::string("无法加载窗口模块：") + (why ? why : "unknown error"));
  }
  auto run = reinterpret_cast<decltype(&tingchao_run_gtk_window)>(
      ::dlsym(module, "tingchao_run_gtk_window"));
  if (run == nullptr) return Error("无法加载窗口模块：没有入口");
  Status result;
  run(&settings, &bridge, &hooks, &result);
  return result;
}

}  // namespace tingchao
