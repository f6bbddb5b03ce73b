#include "monitor/shop.h"

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "catalog/builtin_data.h"
#include "monitor/desktop.h"

namespace tingchao {
namespace {

constexpr std::string_view kShopDocumentPath = "shop.json";

// A text member of an item; absent members read as empty text.
Result<std::string> textField(const Json& item, std::string_view name) {
  const Json* v = findField(item, name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) {
    return Error(format("shop item: %s is not a string", std::string(name)));
  }
  return v->get<std::string>();
}

bool isShopLinkHost(std::string_view host) {
  for (std::string_view allowed : kShopLinkHosts) {
    if (host == allowed) return true;
  }
  return false;
}

}  // namespace

std::string_view shopProductsDocument() {
  // data/ is compiled in as a whole; the shop list sits at its top.
  for (const EmbeddedDocument& d : embeddedCatalogDocuments()) {
    if (d.path == kShopDocumentPath) return d.data;
  }
  return {};
}

Result<std::vector<shopProduct>> decodeShopProducts(std::string_view document) {
  auto doc = parseJson(document);
  if (!doc) return doc.error();
  if (!doc->is_array()) return Error("shop list: not a JSON array");
  std::vector<shopProduct> items;
  items.reserve(doc->size());
  for (const Json& item : *doc) {
    if (!item.is_object()) return Error("shop list: an item is not an object");
    shopProduct p;
    for (auto [field, name] : {std::pair{&p.ID, "id"}, std::pair{&p.Name, "name"},
                               std::pair{&p.URL, "url"}, std::pair{&p.Source, "source"}}) {
      auto text = textField(item, name);
      if (!text) return text.error();
      *field = std::move(*text);
    }
    items.push_back(std::move(p));
  }
  return items;
}

Result<std::string> shopProductURL(std::string_view document, const std::string& id) {
  auto items = decodeShopProducts(document);
  if (!items) return items.error();
  for (const shopProduct& p : *items) {
    if (p.ID != id) continue;
    auto u = parseUrl(p.URL);
    if (!u || u->scheme != "https" || !isShopLinkHost(u->host) || !u->port.empty() || u->hasUser) {
      return Error("商品购买链接不可用");
    }
    return p.URL;
  }
  return Error("商品不在推荐列表中");
}

Result<std::string> shopProductURL(const std::string& id) {
  return shopProductURL(shopProductsDocument(), id);
}

Status Desktop::OpenShopProduct(const std::string& id) {
  auto url = shopProductURL(id);
  if (!url) return url.error();
  openURL(*url);
  return {};
}

Status Desktop::CopyShopProductLink(const std::string& id) {
  auto url = shopProductURL(id);
  if (!url) return url.error();
  if (!shell_) return Error("剪贴板不可用");
  return shell_->setClipboardText(ctx, *url);
}

}  // namespace tingchao
