/*
 * Cuts the page-data JSON out of a store-list page and turns the stores of one locale into Store
 * records. parseStoreDirectory walks down to the list of entries and gives each to collectEntry,
 * which picks those of the locale and passes their lists to collectStores; readDirectoryStore then
 * maps or drops each store. All of them append to one vector, so page order is kept. Absent parts
 * are skipped, but a part of the wrong type is an error, and the first error discards what was
 * gathered.
 */
#include "catalog/store_directory.h"

#include "base/lazy_json.h"
#include "base/text.h"
#include "catalog/html_text.h"

namespace tingchao {
namespace {

using Kind = LazyJson::Kind;

// "(?s)<script[^>]*id=\"__NEXT_DATA__\"[^>]*>(.*?)</script>"
const ElementPattern& pageDataPattern() {
  // A function-local static is built on first use, and the language makes that initialisation
  // thread-safe.
  static const ElementPattern pattern("(?s)<script[^>]*id=\"__NEXT_DATA__\"[^>]*>", "</script>",
                                      false);
  return pattern;
}

Error itemTypeError(const LazyJson& item, std::string_view list) {
  return Error("json: cannot unmarshal " + std::string(item.typeName()) + " into element of " +
               std::string(list) + " of type object");
}

// Maps one directory store; false when it is not usable.
Result<bool> readDirectoryStore(const LazyJson& entry, std::string_view list, Store& out) {
  if (entry.absent()) return false;
  if (!entry.isObject()) return itemTypeError(entry, list);
  // Keys are matched without regard to case: the page writes "id" or "storeList" where the code
  // asks for "ID" or "StoreList". Error messages use the spelling given here.
  static constexpr std::string_view kNames[] = {"ID", "Name", "Address"};
  LazyJson f[3];
  entry.fields(kNames, 3, f);
  std::string id, name, city, postalCode, stateName;
  for (auto [value, field, target] : {std::tuple{f[0], "ID", &id}, {f[1], "Name", &name}}) {
    // An absent value leaves its string empty. For the ID and the name this leads to the store
    // being dropped below; an absent city, postal code or state name is accepted.
    if (value.absent()) continue;
    if (!value.isString()) return jsonTypeError(value, field, "string");
    *target = value.str();
  }
  if (!f[2].absent()) {
    if (!f[2].isObject()) return jsonTypeError(f[2], "Address", "object");
    static constexpr std::string_view kAddress[] = {"City", "PostalCode", "StateName"};
    LazyJson a[3];
    f[2].fields(kAddress, 3, a);
    std::string* targets[] = {&city, &postalCode, &stateName};
    for (size_t i = 0; i < 3; ++i) {
      if (a[i].absent()) continue;
      if (!a[i].isString()) return jsonTypeError(a[i], kAddress[i], "string");
      *targets[i] = a[i].str();
    }
  }
  std::string_view trimmedName = trimUnicodeSpace(name);
  if (id.empty() || trimmedName.empty()) return false;
  out.StoreNumber = std::move(id);
  // City " 北京 " and name "三里屯" give "北京-三里屯"; an empty city gives "-" and the name. This has to
  // come before city is moved into the record, which keeps its blanks.
  out.CityStoreName = std::string(trimUnicodeSpace(city)) + "-" + std::string(trimmedName);
  out.Province = std::move(stateName);
  out.City = std::move(city);
  out.District = std::move(postalCode);
  return true;
}

Status collectStores(const LazyJson& list, std::string_view listName, std::vector<Store>& out) {
  Status status;
  list.forEachItem([&](const LazyJson& item) {
    // The callback cannot stop the iteration, so after an error the remaining items are passed
    // over here and the first error is the one reported.
    if (!status) return;
    Store store;
    auto kept = readDirectoryStore(item, listName, store);
    if (!kept) {
      status = kept.error();
    } else if (*kept) {
      out.push_back(std::move(store));
    }
  });
  return status;
}

Status collectEntry(const LazyJson& entry, std::string_view locale, std::vector<Store>& out) {
  if (entry.absent()) return {};
  if (!entry.isObject()) return itemTypeError(entry, "StoreList");
  static constexpr std::string_view kNames[] = {"Locale", "States", "State"};
  LazyJson f[3];
  entry.fields(kNames, 3, f);
  if (f[0].absent()) return {};
  if (!f[0].isString()) return jsonTypeError(f[0], "Locale", "string");
  // Entries of other locales leave before their lists are checked, so a malformed list there does
  // not fail this locale.
  if (f[0].str() != locale) return {};
  if (!f[1].absent() && !f[1].isArray()) return jsonTypeError(f[1], "States", "array");
  if (!f[2].absent() && !f[2].isArray()) return jsonTypeError(f[2], "State", "array");
  // Both lists have had their types checked by now. "States" goes first because callers rely on
  // its stores preceding those of the "State" groups.
  if (auto s = collectStores(f[1], "States", out); !s) return s;
  Status status;
  f[2].forEachItem([&](const LazyJson& group) {
    if (!status || group.absent()) return;
    if (!group.isObject()) {
      status = itemTypeError(group, "State");
      return;
    }
    auto stores = memberOf(group, "Store", Kind::Array);
    status = stores ? collectStores(*stores, "Store", out) : Status(stores.error());
  });
  return status;
}

}  // namespace

std::optional<std::string_view> findPageDataScript(std::string_view page) {
  return pageDataPattern().content(page);
}

Result<std::vector<Store>> parseStoreDirectory(std::string_view page, std::string_view locale) {
  auto content = findPageDataScript(page);
  if (!content) return Error("门店目录格式暂不支持");
  auto doc = LazyJson::parse(*content);
  if (!doc) return doc.error();
  if (!doc->absent() && !doc->isObject()) {
    return Error("json: cannot unmarshal " + std::string(doc->typeName()) +
                 " into page data of type object");
  }
  // A missing level is not an error: the document {} passes through all three steps and ends with
  // the message about no stores returned.
  auto props = memberOf(*doc, "Props", Kind::Object);
  if (!props) return props.error();
  auto pageProps = memberOf(*props, "PageProps", Kind::Object);
  if (!pageProps) return pageProps.error();
  auto list = memberOf(*pageProps, "StoreList", Kind::Array);
  if (!list) return list.error();

  std::vector<Store> stores;
  Status status;
  list->forEachItem([&](const LazyJson& entry) {
    if (status) status = collectEntry(entry, locale, stores);
  });
  if (!status) return status.error();
  if (stores.empty()) return Error("官网未返回该地区门店，已保留本地数据");
  return stores;
}

}  // namespace tingchao
