/*
 * Puts an icon with a three-item menu in the tray through libayatana-appindicator. Menu clicks go
 * out through the callbacks given to the constructor, and an empty callback makes its item do
 * nothing. The monitoring state comes in only through setRunning, which keeps the toggle's label,
 * the title and the icon's status in step, so a click alone changes none of them.
 */
#include "shell/gtk/status_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace tingchao {
namespace {

constexpr const char* kTitleRunning = "墨川听潮：正在监控";
constexpr const char* kTitlePaused = "墨川听潮：已暂停";

// The menu takes over the new item's floating reference, so the returned pointer is borrowed and
// must not be unreferenced by the caller.
GtkWidget* addItem(GtkWidget* menu, const char* label, void (*fn)(GtkMenuItem*, gpointer),
                   gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(fn), data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

StatusIcon::StatusIcon(const std::string& id, const std::string& iconName,
                       StatusIconActions actions)
    : actions_(std::move(actions)) {
  indicator_ =
      app_indicator_new(id.c_str(), iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_attention_icon_full(indicator_, iconName.c_str(), kTitleRunning);
  menu_ = gtk_menu_new();
  // A new menu's reference is floating; sinking it gives this object one of its own, which the
  // destructor drops.
  g_object_ref_sink(menu_);
  addItem(
      menu_, "显示窗口",
      +[](GtkMenuItem*, gpointer self) {
        auto* icon = static_cast<StatusIcon*>(self);
        if (icon->actions_.show) icon->actions_.show();
      },
      this);
  // The handler reads running_ at the click, so one item serves both start and pause.
  toggle_ = addItem(
      menu_, "开始监控",
      +[](GtkMenuItem*, gpointer self) {
        auto* icon = static_cast<StatusIcon*>(self);
        auto& fn = icon->running_ ? icon->actions_.pause : icon->actions_.start;
        if (fn) fn();
      },
      this);
  addItem(
      menu_, "退出",
      +[](GtkMenuItem*, gpointer self) {
        auto* icon = static_cast<StatusIcon*>(self);
        if (icon->actions_.quit) icon->actions_.quit();
      },
      this);
  gtk_widget_show_all(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  // Comes last because it relabels toggle_; it also takes the indicator out of its initial
  // passive, hidden state.
  setRunning(false);
}

StatusIcon::~StatusIcon() {
  if (indicator_ != nullptr) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void StatusIcon::setRunning(bool running) {
  running_ = running;
  gtk_menu_item_set_label(GTK_MENU_ITEM(toggle_), running ? "暂停监控" : "开始监控");
  app_indicator_set_title(indicator_, running ? kTitleRunning : kTitlePaused);
  // The attention state is the icon's "monitoring runs".
  app_indicator_set_status(indicator_,
                           running ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
}

}  // namespace tingchao
