// libFuzzer target: reading and classifying pickup answers.
//
// The first two bytes choose an HTTP status for the classifier; the whole
// input is the answer body. Checks, besides the sanitizers: the parser
// refuses exactly the texts that are not JSON, keys always join a store and a
// part with ".", and a 541 classification never depends on anything but the
// lower-cased body.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/diag.h"
#include "base/lazy_json.h"
#include "base/text.h"
#include "store/pickup_parse.h"

using namespace tingchao;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    setDiagSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  int status = size >= 2 ? (data[0] << 8 | data[1]) % 600 : 200;
  const ErrorKind* kind = classifyStockHTTPResponse(status, input);
  if (status == 541 && kind == nullptr) __builtin_trap();
  if (classifyStockHTTPResponse(541, input) !=
      classifyStockHTTPResponse(541, toLowerASCII(input))) {
    __builtin_trap();
  }

  for (std::string_view url :
       {"https://www.apple.com/shop/retail/pickup-message?pl=true&store=R1",
        "https://www.apple.com.cn/shop/retail/pickup-message?location=200062"}) {
    auto parsed = parseStockResponse(input, url);
    const bool wellFormed =
        LazyJson::parse(input, {.maxDepth = LazyJson::kAnyDepth, .keepBadUTF8 = true}).ok();
    // nlohmann is the stricter reader (it also checks UTF-8): what it
    // accepts must be accepted here. It takes a NUL byte for the end of the
    // text, so such inputs are left out of the comparison.
    if (input.find('\0') == std::string_view::npos && nlohmann::json::accept(input) &&
        !wellFormed) {
      __builtin_trap();
    }
    if (!parsed) {
      bool invalid = parsed.error().message() == "stock endpoint returned invalid JSON";
      if (invalid == wellFormed) __builtin_trap();
      continue;
    }
    if (!wellFormed) __builtin_trap();
    for (const auto& [key, available] : *parsed) {
      if (key.find('.') == std::string::npos) __builtin_trap();
      (void)available;
    }
  }
  return 0;
}
