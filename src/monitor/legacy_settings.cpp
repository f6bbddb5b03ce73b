/*
 * Copies a parsed settings document into plain structs, going from the top-level strings down to
 * the listen_items map and each entry's store and product. The first error at any level is
 * returned unchanged to the caller.
 */
#include "monitor/legacy_settings.h"

namespace tingchao {
namespace {

Error typeError(const Json& value, const char* what, const char* type) {
  return Error(std::string("json: cannot unmarshal ") + value.type_name() + " into " + what +
               " of type " + type);
}

// A null entry succeeds with `item` untouched, so the caller still appends a default ListenItem
// for it.
Status decodeListenItem(const Json& j, ListenItem& item) {
  if (j.is_null()) return {};
  if (!j.is_object()) return typeError(j, "listen_items", "ListenItem");
  // An absent or null Store keeps the default one; only a present value of another type is an
  // error.
  if (const Json* s = findField(j, "Store"); s && !s->is_null()) {
    if (!s->is_object()) return typeError(*s, "ListenItem.Store", "object");
    if (auto st = fromJson(*s, item.store); !st) return st;
  }
  if (const Json* p = findField(j, "Product"); p && !p->is_null()) {
    if (!p->is_object()) return typeError(*p, "ListenItem.Product", "object");
    if (auto st = fromJson(*p, item.product); !st) return st;
  }
  return readField(j, "Status", item.Status);
}

}  // namespace

Status decodeUserSettings(const Json& j, UserSettings& out) {
  if (!j.is_object()) {
    if (j.is_null()) return {};
    return typeError(j, "value", "UserSettings");
  }
  // Pairing names with field pointers lets one loop read the four strings; an error leaves the
  // later ones unread.
  for (auto [name, field] : {std::pair{"selected_area", &out.SelectedArea},
                             {"selected_store", &out.SelectedStore},
                             {"selected_product", &out.SelectedProduct},
                             {"bark_notify_url", &out.BarkNotifyURL}}) {
    if (auto s = readField(j, name, *field); !s) return s;
  }
  const Json* items = findField(j, "listen_items");
  if (!items || items->is_null()) return {};
  if (!items->is_object()) return typeError(*items, "listen_items", "map");
  // The map's keys are not read: only the values become items.
  for (auto it = items->begin(); it != items->end(); ++it) {
    ListenItem item;
    if (auto s = decodeListenItem(it.value(), item); !s) return s;
    out.ListenItems.push_back(std::move(item));
  }
  return {};
}

}  // namespace tingchao
