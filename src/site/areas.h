// The sales areas: one row each, holding every fact the system knows of an
// area. Adding an area is one row here plus its store and product documents
// under data/.
#pragma once

#include <span>
#include <string_view>

namespace tingchao {

// Which of the online store's sites serves an area.
enum class SiteBase {
  China,            // the China site
  Global,           // the global site, no path prefix
  GlobalWithPrefix  // the global site with the area code as path prefix ("/jp")
};

// How a pickup query names the place to look at.
enum class LocationRule {
  StoreNumber,        // "store=R320"
  PostalCodeOrStore,  // "location=<postal code>" when the store's district is a
                      // six-digit postal code, else "store=..."
  District            // "location=<district>", escaped
};

struct AreaRow {
  std::string_view code;    // "cn": the area's key everywhere
  std::string_view title;   // display name (Chinese)
  std::string_view locale;  // "zh_CN"
  SiteBase site;
  std::string_view acceptLanguage;  // sent with every request to the area's site
  LocationRule location;
  std::string_view cartPart;  // "cppart" of pickup queries; empty: none
};

// The seven areas, in the order shown to the user.
std::span<const AreaRow> areaTable();

// The row whose code equals `code` exactly, or null.
const AreaRow* findAreaRow(std::string_view code);

}  // namespace tingchao
