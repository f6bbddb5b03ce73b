#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

namespace {

void releaseBlob(const unsigned char* begin, const unsigned char* end) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace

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
  // The module now lives in the memory file: the executable's copy, read
  // once for it, need not stay in memory (its pages come back from the file
  // should anything read them again).
  releaseBlob(tingchao_window_module, tingchao_window_module_end);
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
