/*
 * Checks the log's escaping, the layout of a full line and the rate limit on diagnostics. A manual
 * clock drives the limiter, so its timing does not depend on the speed of the machine.
 */
#include "stats/access_log.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/clock.h"
#include "stats/record.h"

namespace tingchao::stats {
namespace {

using namespace std::chrono_literals;

TEST(AccessLog, ClientTextIsQuotedAndEscaped) {
  struct Case {
    const char* name;
    std::string text;
    const char* quoted;
  };
  // Raw string literals show the expected text as it stands in the log, where \n is a backslash
  // and a letter.
  const Case cases[] = {
      {"plain", "/healthz", R"("/healthz")"},
      {"line feed from %0A", "/a\nFAKE 200", R"("/a\nFAKE 200")"},
      {"carriage return and tab", "a\r\tb", R"("a\r\tb")"},
      {"terminal escape", "/\x1b[31mred", R"("/\x1B[31mred")"},
      {"C1 control sequence introducer",
       "/\xC2\x9B"
       "2J",
       R"("/\xC2\x9B2J")"},
      {"quotes and backslashes", R"(a"b\c)", R"("a\"b\\c")"},
      {"not UTF-8", "\xff\xfe", R"("\xFF\xFE")"},
      {"UTF-8 kept", "上海", "\"上海\""},
      {"delete", "a\x7f", R"("a\x7F")"},
      {"empty", "", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteLogField(c.text), c.quoted) << c.name;
}

TEST(AccessLog, OneLineInOneFormat) {
  AccessEntry e;
  e.at = TimePoint(std::chrono::seconds(*parseUTCTime("2026-09-20T15:58:00Z")));
  e.client = "203.0.113.7";
  e.method = "POST";
  e.path = "/api/iphone-stock/events";
  e.userAgent = "RarizEderuVizidezi";
  e.status = 201;
  e.bytes = 15;
  // Microseconds convert to the entry's nanoseconds without loss and print as 0.412ms.
  e.duration = 412us;
  EXPECT_EQ(
      formatAccessLine(e),
      R"(2026-09-20T15:58:00Z 203.0.113.7 "POST" "/api/iphone-stock/events" 201 15 0.412ms "RarizEderuVizidezi")");
}

TEST(ThrottledDiag, AtMostOneLineASecondAndTheRestCounted) {
  ManualClock clock;
  std::vector<std::string> lines;
  ThrottledDiag d(clock, 1s, [&](std::string_view l) { lines.emplace_back(l); });
  // The first write goes out at 0 ms; the other 499, at 1 to 499 ms, fall within the second and
  // are counted.
  for (int i = 0; i < 500; ++i) {
    d.write("stats: storing a report: disk full");
    clock.advance(1ms);  // 500 failures in half a second
  }
  ASSERT_EQ(lines.size(), 1u);
  // The clock moves from 500 to 1100 ms, past the one-second interval since the first line.
  clock.advance(600ms);
  d.write("stats: storing a report: disk full");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "stats: storing a report: disk full (499 more like it left out)");
}

}  // namespace
}  // namespace tingchao::stats
