// Addresses on the online store. Each sales area has a site base (its row in
// site/areas.h): the China site, the global site, or the global site with the
// area code as path prefix. Every path used on the store is named here; the
// hosts themselves come from Endpoints.
#pragma once

#include <string>
#include <string_view>

#include "base/endpoints.h"
#include "base/error.h"

namespace tingchao {

// The area code is not one of the seven supported areas.
inline constexpr ErrorKind errUnsupportedArea{"unsupported area code"};

// Paths appended to an area's site base.
inline constexpr std::string_view kPickupMessagePath = "/shop/retail/pickup-message";
inline constexpr std::string_view kShopPath = "/shop";
inline constexpr std::string_view kBagPath = "/shop/bag";
inline constexpr std::string_view kBuyIPhoneDuoPath = "/shop/buy-iphone/iphone-duo";
inline constexpr std::string_view kBuyIPhone18ProPath = "/shop/buy-iphone/iphone-18-pro";
inline constexpr std::string_view kBuyIPhone16Path = "/shop/buy-iphone/iphone-16";
inline constexpr std::string_view kBuyAppleWatchPath = "/shop/buy-watch/apple-watch";
inline constexpr std::string_view kBuyAppleWatchSEPath = "/shop/buy-watch/apple-watch-se";
inline constexpr std::string_view kBuyAppleWatchUltraPath = "/shop/buy-watch/apple-watch-ultra";
// Followed by a part number: a phone's purchase page.
inline constexpr std::string_view kProductPathPrefix = "/shop/product/";
// The store directory of all areas; always taken on the China site.
inline constexpr std::string_view kStoreListPath = "/retail/storelist/";

// The site base of an area ("https://host" or "https://host/jp", no trailing
// slash), or "unsupported area code: <code>". The code must match exactly.
Result<std::string> appleStoreBaseURL(const Endpoints& endpoints, std::string_view areaCode);

// The area's shopping bag: the site base followed by "/shop/bag".
Result<std::string> ShoppingBagURL(const Endpoints& endpoints, std::string_view areaCode);

// The store directory page on the China site.
std::string storeListURL(const Endpoints& endpoints);

}  // namespace tingchao
