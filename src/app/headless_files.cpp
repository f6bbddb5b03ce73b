/*
 * Keeps the page's token and the running address in the configuration folder, and decides when
 * either can be used. A token is reused if it is well formed, and a new one is saved before it is
 * returned. An address counts only while another process holds the folder's instance lock, because
 * the file can outlive its run.
 */
#include "app/headless_files.h"

#include <unistd.h>

#include "app/instance.h"
#include "app/messages.h"
#include "base/files.h"
#include "base/text.h"

namespace tingchao {

bool isKeptToken(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string> keptToken(const std::string& folder,
                              const std::function<Result<std::string>()>& generate) {
  const std::string path = joinPath(folder, kHeadlessTokenName);
  // A missing or unreadable file is treated like a malformed one: a new token is made.
  if (auto text = readFile(path)) {
    std::string token(trimSpace(*text));
    if (isKeptToken(token)) return token;
  }
  auto token = generate();
  if (!token) return token.error();
  if (auto s = makeDirs(folder, 0700); !s) return s.error();
  if (auto s = writeFileAtomic(path, *token + "\n", 0600); !s) return s.error();
  return *token;
}

Status writeHeadlessURL(const std::string& folder, const std::string& url) {
  return writeFileAtomic(joinPath(folder, kHeadlessURLName), url + "\n", 0600);
}

void removeHeadlessURL(const std::string& folder) {
  ::unlink(joinPath(folder, kHeadlessURLName).c_str());
}

Result<std::string> runningHeadlessURL(const std::string& folder) {
  const Error none(pick("此配置没有正在运行的无窗口模式（tingchao --headless）",
                        "no headless run (tingchao --headless) holds this configuration"));
  {
    // Free to take: nothing runs, and a file left by a run that was killed
    // names a port nobody serves.
    auto lock = InstanceLock::acquire(folder);
    if (lock) return none;
    // Other lock errors are passed on, so that they are not mistaken for "nothing runs".
    if (!is(lock.error(), errAlreadyRunning)) return lock.error();
  }
  auto text = readFile(joinPath(folder, kHeadlessURLName));
  if (!text) return none;
  std::string url(trimSpace(*text));
  if (url.empty()) return none;
  return url;
}

}  // namespace tingchao
