// libFuzzer target: the phone scraper on hostile pages (raw, or the input as
// the content of a metrics script, chosen by the first byte).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/diag.h"
#include "catalog/phone_products.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    tingchao::setDiagSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string page;
  if (data[0] & 1) {
    page = "<SCRIPT type='application/json' id='metrics'>";
    page.append(input);
    if (data[0] & 2) page += "</script>";
  } else {
    page.assign(input);
  }
  auto products = tingchao::parseMetricsProducts(page, "iphone16");
  if (products.ok()) {
    for (const auto& p : *products) {
      if (p.Code.empty() || p.Model.empty() || p.Capacity.empty() || p.Color.empty()) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
