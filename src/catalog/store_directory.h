// The store directory: the retail stores of an area as the store-list page of
// the China site lists them. That page embeds, in its page-data script, the
// directory of every locale, so the same page serves all seven areas.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/endpoints.h"
#include "base/error.h"
#include "site/records.h"

namespace tingchao {

// Fetches "/retail/storelist/" from the China site, whatever the area, with
// an overall time-out of 15 seconds on `clock`, at most 8 MiB of body (the
// rest is not read), redirects followed and no cookies, and returns the
// area's stores.
// Errors: "不支持的地区" for an area outside the table, the transport's own
// message, "门店目录 HTTP %d" for a status other than 200, then those of
// parseStoreDirectory. Touches no shared state: safe on a task of its own.
Result<std::vector<Store>> fetchStoreDirectory(const Context& ctx, const Endpoints& endpoints,
                                               Clock& clock, std::string_view areaCode);

// The stores of `locale` ("zh_CN") in the page's page-data document, in page
// order: for each directory entry of that locale its "States" stores, then
// the "Store" stores of its "State" groups. A store needs an ID and a
// non-blank name. Errors: "门店目录格式暂不支持" without the page-data
// script, the JSON reader's message, "官网未返回该地区门店，已保留本地数据"
// when no store of the locale is usable. Thread-safe.
Result<std::vector<Store>> parseStoreDirectory(std::string_view page, std::string_view locale);

// The content of the page's page-data script (the first script element with
// id="__NEXT_DATA__"), or nothing. Thread-safe.
std::optional<std::string_view> findPageDataScript(std::string_view page);

}  // namespace tingchao
