// The stock alert and the bound methods around it: acknowledging (which
// reports the detection), dismissing, opening the bag or the product page,
// and the system-notification permission.
#include "monitor/desktop_alert.h"

#include "base/timefmt.h"
#include "base/url.h"
#include "catalog/purchase_url.h"
#include "monitor/desktop.h"
#include "net/http_client.h"
#include "site/apple_urls.h"
#include "store/stock_report.h"

namespace tingchao {
namespace {

constexpr const char* kAlertTitle = "有货提醒";
constexpr Duration kBarkTimeout = std::chrono::seconds(8);

std::string alertBody(const Target& t) { return t.store.CityStoreName + " " + t.product.Title; }

}  // namespace

Result<std::string> barkPushURL(const std::string& address, const std::string& body,
                                const std::string& bagURL) {
  auto url = parseUrl(address);
  if (!url || url->scheme != "https" || url->host.empty()) {
    return Error("Bark address is not an https URL");
  }
  QueryValues query = parseQuery(url->rawQuery);
  query["title"] = {kAlertTitle};
  query["body"] = {body};
  query["url"] = {bagURL};
  url->rawQuery = encodeQuery(query);
  return url->toString();
}

void sendBarkPush(const Context& ctx, const std::string& address, const std::string& body,
                  const std::string& bagURL, const std::string& caFile) {
  auto url = barkPushURL(address, body, bagURL);
  if (!url) return;
  HttpClientOptions options;
  options.timeout = kBarkTimeout;
  options.followRedirects = false;
  options.caFile = caFile;
  HttpClient client(options);
  HttpRequest request;
  request.url = *url;
  // The answer, a transport error or a time-out change nothing; the address
  // holds the user's device key, so nothing about it is logged either.
  (void)client.send(ctx, request);
}

void Desktop::raiseAlert(const Context& taskCtx, uint64_t gen, const Target& target) {
  auto bag = ShoppingBagURL(endpoints_, target.area.ShortCode);
  if (!bag) {
    const std::string why = bag.error().message();
    std::lock_guard lock(mu);
    // A pause or restart since the result arrived wins here too: only the
    // current task marks its target and pauses.
    if (generation != gen || !state.Running) return;
    for (Target& t : state.Items) {
      if (t.ID != target.ID) continue;
      t.Status = status::kFailed;
      t.Detail = why;
      t.CheckedAt = nowRFC3339();
      break;
    }
    logLocked(why);
    // Pause, in the same holding of `mu`.
    pauseLocked();
    return;
  }

  std::string barkAddress;
  {
    std::lock_guard lock(mu);
    if (generation != gen || taskCtx.done()) return;
    Target alert = target;
    alert.Status = status::kInStock;
    alert.CheckedAt = nowRFC3339();
    state.Alert = std::move(alert);
    state.Running = false;
    state.NextAt = 0;
    state.Phase = phase::kAlerted;
    reported.clear();
    barkAddress = bark;
    logLocked(target.store.CityStoreName + " " + target.product.Title + " 有货");
  }

  openURL(*bag);

  const std::string body = alertBody(target);
  if (shell_) {
    auto authorized = shell_->notificationAuthorized(ctx);
    if (authorized && *authorized && shell_->initializeNotifications(ctx)) {
      (void)shell_->postNotification(ctx, Notification{target.ID, kAlertTitle, "", body});
    }
  }

  if (!barkAddress.empty()) {
    tasks_.spawn([address = std::move(barkAddress), body, bagURL = *bag, caFile = caFile_](
                     const Context& c) { sendBarkPush(c, address, body, bagURL, caFile); });
  }
}

void Desktop::AlertShown(const std::string& id) {
  Target alert;
  {
    std::lock_guard lock(mu);
    if (!state.Alert || state.Alert->ID != id) return;
    std::string key = state.Alert->ID + state.Alert->CheckedAt;
    if (reported == key) return;
    reported = std::move(key);
    alert = *state.Alert;
  }
  // A check time that does not read gives the epoch.
  TimePoint detected = parseRFC3339(alert.CheckedAt).value_or(TimePoint{});
  StockReportOptions options{endpoints_.statsBase, clock_, caFile_};
  tasks_.spawn(
      [options = std::move(options), alert = std::move(alert), detected](const Context& c) {
        ReportPublicStock(c, options, alert.area.ShortCode, detected, alert.store, alert.product);
      });
}

void Desktop::DismissAlert() {
  std::lock_guard lock(mu);
  state.Alert.reset();
}

Status Desktop::OpenBag(const std::string& id) {
  std::string areaCode;
  {
    std::lock_guard lock(mu);
    for (const Target& t : state.Items) {
      if (t.ID == id) {
        areaCode = t.area.ShortCode;
        break;
      }
    }
  }
  auto bag = ShoppingBagURL(endpoints_, areaCode);
  if (!bag) return bag.error();
  openURL(*bag);
  return {};
}

Status Desktop::OpenPurchase(const std::string& id) {
  std::optional<Target> target;
  {
    std::lock_guard lock(mu);
    for (const Target& t : state.Items) {
      if (t.ID == id) {
        target = t;
        break;
      }
    }
  }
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
