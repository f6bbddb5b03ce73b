/*
 * Keeps two back ends off one configuration folder by holding a lock on a file inside it, and
 * derives the window's id from the same folder. acquire() makes the folder, opens the lock file
 * and returns either an object that owns the descriptor or an error together with the process id
 * the holder wrote there. instanceRefusal() turns that pair into the user's message. The lock
 * lasts as long as the descriptor, so moving and destroying InstanceLock decide when it is
 * released.
 */
#include "app/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "app/messages.h"
#include "app/modes.h"
#include "base/files.h"

namespace tingchao {

Result<std::string> appConfigDir() {
  auto dir = userConfigDir();
  if (!dir) return dir.error();
  return joinPath(joinPath(*dir, "Corvanto"), "Tingchao2");
}

Result<InstanceLock> InstanceLock::acquire(const std::string& folder, pid_t* holder) {
  if (holder != nullptr) *holder = 0;
  if (auto s = makeDirs(folder, 0700); !s) return s.error();
  const std::string path = joinPath(folder, kInstanceLockName);
  // O_CLOEXEC keeps started programs from inheriting the lock, and O_NOFOLLOW makes a symbolic
  // link under this name fail. The file is not truncated here, as that would wipe the holder's id
  // before the lock is won.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return systemError("open", path, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because pread() and close() may overwrite errno.
    int err = errno;
    if (err == EWOULDBLOCK && holder != nullptr) {
      char text[32] = {};
      ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      pid_t pid = 0;
      // Parsing stops at the newline, so "4242\n" gives 4242; an empty file leaves 0, unknown.
      if (n > 0) std::from_chars(text, text + n, pid);
      *holder = pid > 0 ? pid : 0;
    }
    ::close(fd);
    if (err == EWOULDBLOCK) return Error(errAlreadyRunning, "another instance holds " + path);
    return systemError("flock", path, err);
  }
  // The holder's process id, for the message of the next one to try.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, pid.data(), pid.size(), 0);
    (void)ignored;
  }
  return InstanceLock(fd);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // A lock already held here is released before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string windowApplicationId(const std::string& configFolder, const std::string& home) {
  const std::string id = "com.corvanto.Tingchao";
  if (!home.empty() &&
      configFolder == joinPath(joinPath(joinPath(home, ".config"), "Corvanto"), "Tingchao2")) {
    return id;
  }
  // FNV-1a of the folder's path; an id element must not start with a digit.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : configFolder) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  static const char digits[] = "0123456789abcdef";
  // Filled from the right, so small values keep their leading zeros: a hash ending in 0x2f puts
  // 'f' in hex[15] and '2' in hex[14].
  for (int i = 15; i >= 0; --i) {
    hex[i] = digits[hash & 0xf];
    hash >>= 4;
  }
  hex[16] = '\0';
  return id + ".p" + hex;
}

std::string instanceRefusal(const Error& err, const std::string& folder, pid_t holder) {
  if (!is(err, errAlreadyRunning)) {
    return pick("无法锁定配置目录：", "cannot lock the configuration folder: ") + err.message();
  }
  std::string who = holder > 0 ? std::to_string(holder) : std::string(pick("未知", "unknown"));
  return std::string(pick("另一个实例（进程 ", "another instance (process ")) + who +
         pick("）正在使用配置目录 ", ") is already running on the configuration folder ") + folder +
         pick("；同一配置目录同时只能运行一个实例", "; only one may run on a folder at a time");
}

void warnWithoutConfigFolder() {
  if (userConfigDir()) return;
  complain(pick("找不到配置目录（未设置 HOME）：监控列表和设置不会被保存",
                "no configuration folder (HOME is not set): the watch list and settings will "
                "not be saved"));
}

}  // namespace tingchao
