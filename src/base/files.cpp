#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tingchao {
namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Result<std::string> userDir(const char* xdgVar, const char* linuxSub, const char* macSub) {
#ifdef __APPLE__
  (void)xdgVar;
  (void)linuxSub;
  std::string home = envOr("HOME");
  if (home.empty()) return Error("$HOME is not defined");
  return home + "/" + macSub;
#else
  (void)macSub;
  // The XDG base directory rules: a relative path in the variable is
  // invalid and ignored, as if it were not set.
  std::string dir = envOr(xdgVar);
  if (!dir.empty() && dir.front() == '/') return dir;
  std::string home = envOr("HOME");
  if (home.empty()) return Error(std::string("neither $") + xdgVar + " nor $HOME are defined");
  return home + "/" + linuxSub;
#endif
}

}  // namespace

Result<std::string> userConfigDir() {
  return userDir("XDG_CONFIG_HOME", ".config", "Library/Application Support");
}

Result<std::string> userCacheDir() { return userDir("XDG_CACHE_HOME", ".cache", "Library/Caches"); }

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out.append(b);
  return out;
}

std::string dirName(std::string_view path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

Error systemError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  msg += ' ';
  msg.append(path);
  msg += ": ";
  msg += std::strerror(err);
  if (err == ENOENT) return Error(errNotExist, msg);
  return Error(msg);
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return systemError("read", path, e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Status makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error("mkdir " + dir + ": not a directory");
  }
  std::string parent = dirName(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto s = makeDirs(parent, mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return systemError("mkdir", dir, errno);
  return {};
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  // A temporary file of its own in the target's folder, so writers of one
  // file never share one and the rename stays within one file system.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return systemError("open", tmp, errno);
  auto fail = [&](const char* op, const std::string& what, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return systemError(op, what, err);
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod", tmp, errno);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", tmp, errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", tmp, errno);
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return fail("close", tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error("rename " + tmp + " " + path + ": " + std::strerror(e));
  }
  // Make the rename itself durable.
  const std::string dir = dirName(path);
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return systemError("open", dir, errno);
  int synced = ::fsync(dirFd);
  int e = errno;
  ::close(dirFd);
  // Some file systems cannot sync a folder; the file itself is on disk.
  if (synced != 0 && e != EINVAL && e != ENOTSUP) return systemError("sync", dir, e);
  return {};
}

}  // namespace tingchao
