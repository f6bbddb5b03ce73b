// libFuzzer target: the statistics service's report decoder.
//
// Checks, besides the sanitizers: a record that is accepted keeps every
// member within its limits and its time within the accepted window, and
// writing it back and reading it again gives the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/timefmt.h"
#include "stats/record.h"

using namespace tingchao;
using namespace tingchao::stats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int64_t kNow = 1789870530;  // 2026-09-20T02:15:30Z
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto report = decodeReport(input, kNow);
  if (!report) {
    if (report.error().message().empty()) std::abort();
    return 0;
  }
  const Report& r = *report;
  for (const std::string* s : {&r.area, &r.province, &r.city, &r.storeNumber, &r.storeName,
                               &r.model, &r.capacity, &r.color, &r.sku}) {
    if (s->size() > kMaxFieldBytes) std::abort();
  }
  if (r.model.empty() || r.capacity.empty() || r.color.empty() || r.sku.empty()) std::abort();
  if (r.detectedAt > kNow + kMaxFutureSkew || r.detectedAt < kNow - kMaxReportAge) std::abort();

  Json again{{"area", r.area},
             {"province", r.province},
             {"city", r.city},
             {"store_number", r.storeNumber},
             {"store_name", r.storeName},
             {"model", r.model},
             {"capacity", r.capacity},
             {"color", r.color},
             {"sku", r.sku}};
  // Back to the wire form: whole seconds in UTC.
  std::string at = formatBeijingTime(r.detectedAt);
  auto parsedBack = parseUTCTime(std::string(at.substr(0, 19)) + "Z");
  if (!parsedBack || *parsedBack != r.detectedAt + kBeijingOffset) std::abort();
  int64_t utc = r.detectedAt;
  int64_t y;
  unsigned mo, d;
  civilFromDays(utc >= 0 ? utc / 86400 : (utc - 86399) / 86400, y, mo, d);
  char buf[64];
  int64_t sec = utc - daysFromCivil(y, mo, d) * 86400;
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), mo, d,
                static_cast<int>(sec / 3600), static_cast<int>(sec / 60 % 60),
                static_cast<int>(sec % 60));
  again["detected_at"] = buf;
  auto twice = decodeReport(dumpJson(again), kNow);
  if (!twice || !(*twice == r)) std::abort();
  return 0;
}
