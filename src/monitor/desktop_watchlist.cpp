// Watch-list editing and the import of the 1.x watch list.
//
// Every operation decides and changes under one holding of `mu`, saves the
// settings file while still holding it, and puts the previous list and Bark
// address back when the save fails, so memory and file stay in step. Catalog
// lookups, the file dialog and file reads happen before `mu` is taken.
#include <map>
#include <set>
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

inline constexpr const char* kPauseFirst = "请先暂停监控";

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
  t.Status = status::kWaiting;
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

  std::lock_guard lock(mu);
  if (state.Running) return Error(kPauseFirst);
  std::vector<Target> previous = state.Items;
  std::set<std::string> present;
  for (const Target& t : state.Items) present.insert(t.ID);
  int added = 0;
  for (const std::string& number : storeNumbers) {
    std::string id = targetID(areaCode, number, productCode);
    if (!present.insert(id).second) continue;
    state.Items.push_back(newTarget(std::move(id), *area, *byNumber[number], product));
    ++added;
  }
  if (auto s = saveLocked(); !s) {
    state.Items = std::move(previous);
    return s.error();
  }
  return added;
}

Status Desktop::RemoveTarget(const std::string& id) {
  std::lock_guard lock(mu);
  if (state.Running) return Error(kPauseFirst);
  std::vector<Target> previous = state.Items;
  std::erase_if(state.Items, [&id](const Target& t) { return t.ID == id; });
  if (auto s = saveLocked(); !s) {
    state.Items = std::move(previous);
    return s;
  }
  return {};
}

Status Desktop::ClearTargets() {
  std::lock_guard lock(mu);
  if (state.Running) return Error(kPauseFirst);
  std::vector<Target> previous = std::move(state.Items);
  state.Items.clear();
  if (auto s = saveLocked(); !s) {
    state.Items = std::move(previous);
    return s;
  }
  return {};
}

Status Desktop::SaveBark(const std::string& address) {
  std::string trimmed(trimUnicodeSpace(address));
  if (!trimmed.empty() && !validBarkAddress(trimmed)) {
    return Error("请输入 Bark 提供的 HTTPS 推送地址");
  }
  // No running check: the address may change while monitoring runs.
  std::lock_guard lock(mu);
  std::string previous = bark;
  bark = trimmed;
  if (auto s = saveLocked(); !s) {
    bark = std::move(previous);
    return s;
  }
  state.BarkConfigured = !bark.empty();
  return {};
}

Result<int> Desktop::ImportLegacy() {
  if (shell_ == nullptr) return Error("文件对话框不可用");
  OpenFileOptions options;
  options.title = "选择旧版 user_settings.json";
  options.filters.push_back(FileFilter{"旧版监控配置", "*.json"});
  auto chosen = shell_->openFileDialog(ctx, options);
  if (!chosen) return chosen.error();
  if (chosen->empty()) return 0;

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

  std::lock_guard lock(mu);
  if (state.Running) return Error(kPauseFirst);
  std::vector<Target> previousItems = state.Items;
  std::string previousBark = bark;
  std::set<std::string> present;
  for (const Target& t : state.Items) present.insert(t.ID);
  int added = 0;
  for (const ListenItem& item : legacy.ListenItems) {
    if (item.store.StoreNumber.empty() || item.product.Code.empty()) continue;
    std::string id = targetID(area.ShortCode, item.store.StoreNumber, item.product.Code);
    if (!present.insert(id).second) continue;
    state.Items.push_back(newTarget(std::move(id), area, item.store, item.product));
    ++added;
  }
  bark = legacy.BarkNotifyURL;
  if (auto s = saveLocked(); !s) {
    state.Items = std::move(previousItems);
    bark = std::move(previousBark);
    return s.error();
  }
  state.BarkConfigured = !bark.empty();
  return added;
}

}  // namespace tingchao
