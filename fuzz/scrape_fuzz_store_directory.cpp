// libFuzzer target: the store directory scraper on hostile pages. The first
// byte chooses between a raw page and one whose page-data script holds the
// rest of the input, so the JSON reader is reached as often as the search.
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog/store_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string page;
  if (data[0] & 1) {
    page = "<html><script type=\"application/json\" id=\"__NEXT_DATA__\">";
    page.append(input);
    if (data[0] & 2) page += "</script>";
  } else {
    page.assign(input);
  }
  static const char* kLocales[] = {"zh_CN", "zh_HK", "ja_JP", "en_SG", "en_US", "en_GB", "en_AU"};
  auto stores = tingchao::parseStoreDirectory(page, kLocales[(data[0] >> 2) % 7]);
  if (stores.ok() && stores->empty()) __builtin_trap();  // an empty list is an error
  return 0;
}
