// The HTML5 named character references, as browsers know them.
#pragma once

#include <cstddef>
#include <string_view>

namespace tingchao {

// Length of the longest reference name (";" included).
inline constexpr size_t kLongestHTMLReferenceName = 32;
// Length of the longest legacy name, one that is also valid without ";".
inline constexpr size_t kLongestLegacyHTMLReferenceName = 6;

// The UTF-8 text of the reference called `name`, spelled with its ";" where
// it has one ("amp;", "NotEqualTilde;") or without it for the legacy names
// that browsers also accept bare ("amp", "eacute"). Empty when unknown.
std::string_view htmlNamedReference(std::string_view name);

// Number of names in the table (2,231).
size_t htmlNamedReferenceCount();

}  // namespace tingchao
