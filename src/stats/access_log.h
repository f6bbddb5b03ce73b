// The service's log lines. Everything a client chose (path, method, user
// agent) is quoted with its control bytes, quotes, backslashes and bytes that
// are not UTF-8 escaped, so a line cannot be split, forged or turned into
// terminal commands:
//
//   2026-09-20T15:58:00Z 203.0.113.7 "POST" "/api/iphone-stock/events" 201 15 0.412ms
//   "RarizEderuVizidezi"
//
// (UTC time, client, method, path, status, bytes of the body, time from
// the end of the headers to the answer, user agent).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/sync.h"

namespace tingchao::stats {

// `text` between double quotes, escaped as above (\", \\, \n, \r, \t,
// \xHH).
std::string quoteLogField(std::string_view text);

struct AccessEntry {
  TimePoint at;
  std::string_view client, method, path, userAgent;
  int status = 0;
  size_t bytes = 0;
  std::chrono::nanoseconds duration{0};
};
std::string formatAccessLine(const AccessEntry& e);

// Diagnostic lines of one kind (a failing database) at most once per
// `every` of `clock`: the lines in between are counted and the next line
// that goes out says how many were left out. Thread-safe.
class ThrottledDiag {
 public:
  ThrottledDiag(Clock& clock, std::chrono::milliseconds every,
                std::function<void(std::string_view)> sink);
  void write(std::string_view line);

 private:
  Clock& clock_;
  std::chrono::milliseconds every_;
  std::function<void(std::string_view)> sink_;
  Mutex mu_;
  bool any_ GUARDED_BY(mu_) = false;
  TimePoint last_ GUARDED_BY(mu_){};
  int64_t suppressed_ GUARDED_BY(mu_) = 0;
};

}  // namespace tingchao::stats
