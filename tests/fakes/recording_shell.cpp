/*
 * Appends each shell call to in-memory lists under one mutex and hands back preset answers, so no
 * browser, dialog or notification is really opened. A test sets the answers first, runs the code
 * under test, which may call in from other threads, then reads the records through getters that
 * return copies. A method's name goes into one shared list and its argument into a list of its
 * own, both under the same lock, so the two stay in step.
 */
#include "tests/fakes/recording_shell.h"

namespace tingchao::fakes {

Status RecordingShell::openURL(const Context&, const std::string& url) {
  std::lock_guard lock(mu_);
  calls_.push_back("openURL");
  urls_.push_back(url);
  return {};
}

Result<std::string> RecordingShell::openFileDialog(const Context&, const OpenFileOptions& options) {
  std::lock_guard lock(mu_);
  calls_.push_back("openFileDialog");
  dialogs_.push_back(options);
  // Returned by copy, so the scripted result stays in place and answers later dialogs too until
  // setDialogResult replaces it.
  return dialogResult_;
}

Status RecordingShell::setClipboardText(const Context&, const std::string& text) {
  std::lock_guard lock(mu_);
  calls_.push_back("setClipboardText");
  clipboard_.push_back(text);
  return {};
}

Result<bool> RecordingShell::notificationAuthorized(const Context&) {
  std::lock_guard lock(mu_);
  calls_.push_back("notificationAuthorized");
  return authorized_;
}

Status RecordingShell::initializeNotifications(const Context&) {
  std::lock_guard lock(mu_);
  // This call leaves its only trace in calls_, which is also the one record that keeps the order
  // between different methods.
  calls_.push_back("initializeNotifications");
  return {};
}

Result<bool> RecordingShell::requestNotificationAuthorization(const Context&) {
  std::lock_guard lock(mu_);
  calls_.push_back("requestNotificationAuthorization");
  // Asking does not grant anything: the answer is the same flag notificationAuthorized reads,
  // false until setAuthorized(true).
  return authorized_;
}

Status RecordingShell::postNotification(const Context&, const Notification& n) {
  std::lock_guard lock(mu_);
  calls_.push_back("postNotification");
  notifications_.push_back(n);
  return {};
}

void RecordingShell::quit(const Context&) {
  std::lock_guard lock(mu_);
  calls_.push_back("quit");
  ++quits_;
}

void RecordingShell::setAuthorized(bool v) {
  std::lock_guard lock(mu_);
  authorized_ = v;
}

void RecordingShell::setDialogResult(Result<std::string> r) {
  std::lock_guard lock(mu_);
  dialogResult_ = std::move(r);
}

std::vector<std::string> RecordingShell::openedURLs() const {
  std::lock_guard lock(mu_);
  return urls_;
}
std::vector<Notification> RecordingShell::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}
std::vector<OpenFileOptions> RecordingShell::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}
std::vector<std::string> RecordingShell::clipboard() const {
  std::lock_guard lock(mu_);
  return clipboard_;
}
std::vector<std::string> RecordingShell::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
int RecordingShell::quits() const {
  std::lock_guard lock(mu_);
  return quits_;
}

}  // namespace tingchao::fakes
