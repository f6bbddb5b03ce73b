// A Shell for tests: records every call and answers as scripted.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "monitor/shell.h"

namespace tingchao::fakes {

class RecordingShell : public Shell {
 public:
  Status openURL(const Context& ctx, const std::string& url) override;
  Result<std::string> openFileDialog(const Context& ctx, const OpenFileOptions& options) override;
  Status setClipboardText(const Context& ctx, const std::string& text) override;
  Result<bool> notificationAuthorized(const Context& ctx) override;
  Status initializeNotifications(const Context& ctx) override;
  Result<bool> requestNotificationAuthorization(const Context& ctx) override;
  Status postNotification(const Context& ctx, const Notification& n) override;
  void quit(const Context& ctx) override;

  // Script (set before use; guarded for reads from other threads).
  void setAuthorized(bool v);
  void setDialogResult(Result<std::string> r);

  // Records, copied out under the lock.
  std::vector<std::string> openedURLs() const;
  std::vector<Notification> notifications() const;
  std::vector<OpenFileOptions> dialogs() const;
  std::vector<std::string> clipboard() const;
  // Every call in order, by name ("openURL", "postNotification", ...).
  std::vector<std::string> calls() const;
  int quits() const;

 private:
  mutable std::mutex mu_;
  bool authorized_ = false;
  Result<std::string> dialogResult_ = std::string();
  std::vector<std::string> urls_;
  std::vector<Notification> notifications_;
  std::vector<OpenFileOptions> dialogs_;
  std::vector<std::string> clipboard_;
  std::vector<std::string> calls_;
  int quits_ = 0;
};

}  // namespace tingchao::fakes
