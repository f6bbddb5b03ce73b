// The stock alert: the alert step of the monitoring run (which starts the
// pushes of monitor/desktop_push.h), and the bound methods around the alert:
// acknowledging (which reports the detection), dismissing, opening the bag or
// the product page, and the system-notification permission.
#include "monitor/desktop_alert.h"

#include "base/timefmt.h"
#include "catalog/purchase_url.h"
#include "monitor/desktop.h"
#include "monitor/desktop_push.h"
#include "monitor/monitor_run.h"
#include "site/apple_urls.h"
#include "store/stock_report.h"

namespace tingchao {
namespace {

constexpr const char* kAlertTitle = "有货提醒";

std::string alertBody(const Target& t) { return t.store.CityStoreName + " " + t.product.Title; }

}  // namespace

void MonitorRun::raiseAlert(const Context& taskCtx, uint64_t gen, const Target& target) {
  auto bag = ShoppingBagURL(endpoints_, target.area.ShortCode);
  if (!bag) {
    state_.failAlert(gen, target.ID, bag.error().message());
    if (stopped_) stopped_();
    return;
  }

  auto barkAddress = state_.recordAlert(gen, taskCtx, target);
  if (!barkAddress) return;
  if (stopped_) stopped_();

  openURLThrough(shell_, ctx_, *bag);

  const std::string body = alertBody(target);
  if (shell_) {
    auto authorized = shell_->notificationAuthorized(ctx_);
    if (authorized && *authorized && shell_->initializeNotifications(ctx_)) {
      (void)shell_->postNotification(ctx_, Notification{target.ID, kAlertTitle, "", body});
    }
  }

  PushEnv env{.endpoints = &endpoints_,
              .clock = &clock_,
              .caFile = caFile_,
              .appriseCommand = appriseCommand_};
  PushMessage message{.title = kAlertTitle,
                      .body = body,
                      .link = *bag,
                      .area = target.area.ShortCode,
                      .storeNumber = target.store.StoreNumber,
                      .sku = target.product.Code,
                      .detectedAt = clock_.now()};
  startPushes(tasks_, state_, env, message, *barkAddress);
}

void Desktop::AlertShown(const std::string& id) {
  std::optional<Target> alert = monitor_.takeAlertToReport(id);
  if (!alert) return;
  // Shown all the same: the alert counts as reported, so turning sharing on
  // later does not send it.
  if (!monitor_.preferences().shareStatistics) return;
  // A check time that does not read gives the epoch.
  TimePoint detected = parseRFC3339(alert->CheckedAt).value_or(TimePoint{});
  StockReportOptions options{endpoints_.statsBase, clock_, caFile_};
  tasks_.spawn(
      [options = std::move(options), alert = std::move(*alert), detected](const Context& c) {
        ReportPublicStock(c, options, alert.area.ShortCode, detected, alert.store, alert.product);
      });
}

void Desktop::DismissAlert() { monitor_.dismissAlert(); }

Status Desktop::OpenBag(const std::string& id) {
  std::optional<Target> target = monitor_.find(id);
  auto bag = ShoppingBagURL(endpoints_, target ? target->area.ShortCode : std::string());
  if (!bag) return bag.error();
  openURL(*bag);
  return {};
}

Status Desktop::OpenPurchase(const std::string& id) {
  std::optional<Target> target = monitor_.find(id);
  if (!target) return Error("监控项不存在");
  auto url = ProductPurchaseURL(endpoints_, target->area.ShortCode, target->product.Type,
                                target->product.Code, target->product.PurchasePath);
  if (!url) return url.error();
  openURL(*url);
  return {};
}

Result<bool> Desktop::GetSystemNotificationStatus() {
  if (!shell_) return false;
  return shell_->notificationAuthorized(ctx);
}

Result<bool> Desktop::EnableSystemNotifications() {
  if (!shell_) return false;
  if (auto s = shell_->initializeNotifications(ctx); !s) return s.error();
  return shell_->requestNotificationAuthorization(ctx);
}

}  // namespace tingchao
