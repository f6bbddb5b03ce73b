// The status icon: a StatusNotifierItem (libayatana-appindicator3) that
// shows whether monitoring runs and offers "显示窗口", "开始监控" or
// "暂停监控", and "退出". Where the desktop has no tray nothing shows, and the
// application still comes back by launching it again. Main thread only.
#pragma once

#include <functional>
#include <string>

struct _AppIndicator;
struct _GtkWidget;

namespace tingchao {

struct StatusIconActions {
  std::function<void()> show;
  std::function<void()> start;
  std::function<void()> pause;
  std::function<void()> quit;
};

class StatusIcon {
 public:
  StatusIcon(const std::string& id, const std::string& iconName, StatusIconActions actions);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  void setRunning(bool running);

 private:
  StatusIconActions actions_;
  _AppIndicator* indicator_ = nullptr;
  _GtkWidget* menu_ = nullptr;
  _GtkWidget* toggle_ = nullptr;
  bool running_ = false;
};

}  // namespace tingchao
