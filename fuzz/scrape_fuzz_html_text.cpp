// libFuzzer target: character references, tags and blanks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog/html_text.h"
#include "catalog/watch_products.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string decoded = tingchao::decodeHTMLReferences(input);
  std::string cleaned = tingchao::cleanHTMLText(input);
  // Normalised text is stable and has no blank at either end.
  if (tingchao::normalizeSpaces(cleaned) != cleaned) __builtin_trap();
  if (!cleaned.empty() && (cleaned.front() == ' ' || cleaned.back() == ' ')) __builtin_trap();
  // Without "&" there is nothing to decode.
  if (input.find('&') == std::string_view::npos && decoded != input) __builtin_trap();
  (void)tingchao::normalizeWatchComparison(cleaned);
  (void)tingchao::localizedWatchPath(input, "/shop/buy-watch/apple-watch");
  return 0;
}
