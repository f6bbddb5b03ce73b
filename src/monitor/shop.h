// The maker's shop items behind the page's purchase dialog. The item list
// (data/shop.json) is compiled into the front end, which draws the rack and
// the QR codes from it, and into the back end, which answers link requests
// from the same file. Everything here is immutable and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tingchao {

// One item of the list; the list's other keys (price, image) are the page's.
struct shopProduct {
  std::string ID;
  std::string Name;
  std::string URL;
  std::string Source;
};

// The two WeChat mini-program short-link hosts that an item's link may use.
inline constexpr std::string_view kShopLinkHosts[] = {"wxaurl.cn", "wxmpurl.cn"};

// The compiled-in item list as JSON text.
std::string_view shopProductsDocument();

// Reads an item list (a JSON array of records with the keys id, name, url,
// source; letter case of keys ignored). A document that is not such an array
// fails with the reader's error.
Result<std::vector<shopProduct>> decodeShopProducts(std::string_view document);

// The purchase link of the item `id` in `document`: the first item whose id
// equals `id` exactly. Fails with "商品不在推荐列表中" when there is none, and
// with "商品购买链接不可用" unless its link is https on one of kShopLinkHosts
// (exactly as written, no port) without user information.
Result<std::string> shopProductURL(std::string_view document, const std::string& id);
// The same over the compiled-in list.
Result<std::string> shopProductURL(const std::string& id);

}  // namespace tingchao
