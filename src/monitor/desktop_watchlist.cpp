// Watch-list editing and the import of the 1.x watch list.
//
// Desktop prepares each change here: catalog lookups, the file dialog and
// file reads, with no lock held. MonitorState then decides and changes in one
// holding of its lock, saves the settings file while still holding it, and
// puts the previous list and Bark address back when the save fails, so memory
// and file stay in step.
#include <map>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/text_unicode.h"
#include "base/url.h"
#include "monitor/desktop.h"
#include "monitor/legacy_settings.h"
#include "site/records.h"

namespace tingchao {
namespace {

std::string targetID(const std::string& areaCode, const std::string& storeNumber,
                     const std::string& partNumber) {
  return areaCode + ":" + storeNumber + ":" + partNumber;
}

Target newTarget(std::string id, const Area& area, const Store& store, const Product& product) {
  Target t;
  t.ID = std::move(id);
  t.area = area;
  t.store = store;
  t.product = product;
  t.Status = statusText(TargetStatus::kWaiting);
  return t;
}

// An https address with a host and without user information.
bool validBarkAddress(std::string_view address) {
  auto url = parseUrl(address);
  return url && url->scheme == "https" && !url->host.empty() && !url->hasUser;
}

}  // namespace

Result<int> Desktop::AddTargets(const std::string& areaCode,
                                const std::vector<std::string>& storeNumbers,
                                const std::string& productCode) {
  auto cat = GetCatalog(areaCode);
  if (!cat) return cat.error();
  auto area = areaFor(areaCode);
  if (!area) return area.error();

  const ProductInfo* info = nullptr;
  for (const ProductInfo& p : cat->Products) {
    if (p.Code == productCode) {
      info = &p;
      break;
    }
  }
  if (info == nullptr || productCode.empty()) return Error("请先选择产品");
  Product product{info->Model + " " + info->Capacity + " " + info->Color, info->Type, info->Code,
                  info->PurchasePath};

  // The later record wins when the catalog lists a number twice.
  std::map<std::string, const Store*> byNumber;
  for (const Store& s : cat->Stores) byNumber[s.StoreNumber] = &s;
  for (const std::string& number : storeNumbers) {
    if (!byNumber.count(number)) return Error("门店不属于所选地区");
  }

  std::vector<Target> candidates;
  candidates.reserve(storeNumbers.size());
  for (const std::string& number : storeNumbers) {
    candidates.push_back(
        newTarget(targetID(areaCode, number, productCode), *area, *byNumber[number], product));
  }
  return monitor_.addTargets(std::move(candidates));
}

Status Desktop::RemoveTarget(const std::string& id) { return monitor_.removeTarget(id); }

Status Desktop::ClearTargets() { return monitor_.clearTargets(); }

Status Desktop::SaveBark(const std::string& address) {
  std::string trimmed(trimUnicodeSpace(address));
  if (!trimmed.empty() && !validBarkAddress(trimmed)) {
    return Error("请输入 Bark 提供的 HTTPS 推送地址");
  }
  // No running check: the address may change while monitoring runs.
  return monitor_.saveBark(trimmed);
}

Result<std::optional<int>> Desktop::ImportLegacy() {
  if (shell_ == nullptr) return Error("文件对话框不可用");
  OpenFileOptions options;
  options.title = "选择旧版 user_settings.json";
  options.filters.push_back(FileFilter{"旧版监控配置", "*.json"});
  auto chosen = shell_->openFileDialog(ctx, options);
  if (!chosen) return chosen.error();
  // Cancelled: nothing read, nothing changed, and no count to report.
  if (chosen->empty()) return std::optional<int>();

  auto text = readFile(*chosen);
  if (!text) return text.error();
  auto doc = parseJson(*text);
  if (!doc) return doc.error();
  UserSettings legacy;
  if (auto s = decodeUserSettings(*doc, legacy); !s) return s.error();

  Area area = *areaFor("cn");
  for (const Area& a : SupportedAreas()) {
    if (a.Title == legacy.SelectedArea) {
      area = a;
      break;
    }
  }

  std::vector<Target> candidates;
  for (const ListenItem& item : legacy.ListenItems) {
    if (item.store.StoreNumber.empty() || item.product.Code.empty()) continue;
    candidates.push_back(
        newTarget(targetID(area.ShortCode, item.store.StoreNumber, item.product.Code), area,
                  item.store, item.product));
  }
  auto added = monitor_.importTargets(std::move(candidates), legacy.BarkNotifyURL);
  if (!added) return added.error();
  return std::optional<int>(*added);
}

}  // namespace tingchao
