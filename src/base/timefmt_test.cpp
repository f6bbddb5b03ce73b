#include "base/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tingchao {
namespace {

TEST(TimeFormat, LocalAndUTCForms) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  TimePoint t = TimePoint(std::chrono::seconds(1789870530));  // 2026-09-20T02:15:30Z
  EXPECT_EQ(formatRFC3339Local(t), "2026-09-20T10:15:30+08:00");
  EXPECT_EQ(formatRFC3339UTC(t), "2026-09-20T02:15:30Z");
  EXPECT_EQ(formatClockTime(t), "10:15:30");
  EXPECT_EQ(formatLocalDateTime(t), "2026-09-20 10:15:30");
}

TEST(TimeFormat, ParseRFC3339) {
  TimePoint t = TimePoint(std::chrono::seconds(1789870530));
  EXPECT_EQ(parseRFC3339("2026-09-20T10:15:30+08:00"), t);
  EXPECT_EQ(parseRFC3339("2026-09-20T02:15:30Z"), t);
  EXPECT_EQ(parseRFC3339("2026-09-20T02:15:30.5Z"), t + std::chrono::milliseconds(500));
  for (const char* bad :
       {"", "not a date", "2026-09-20 10:15:30", "2026-13-20T10:15:30Z", "2026-09-20T10:15:30"}) {
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace tingchao
