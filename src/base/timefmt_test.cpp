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

TEST(TimeFormat, FixedOffsetAgreesWithTheCalendar) {
  struct Case {
    int64_t unix;
    int offset;
    const char* want;
  } cases[] = {
      {1789870530, 8 * 3600, "2026-09-20T10:15:30+08:00"},
      {1789833599, 8 * 3600, "2026-09-19T23:59:59+08:00"},  // the second before a Beijing day
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
      {951782400, -5 * 3600 - 30 * 60, "2000-02-28T18:30:00-05:30"},  // leap day's eve
      {253402300799, 0, "9999-12-31T23:59:59+00:00"},
      {253402300800, 0, "10000-01-01T00:00:00+00:00"},  // beyond four digits: still right
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRFC3339AtOffset(c.unix, c.offset), c.want) << c.unix;
    // Read back: the same instant (a TimePoint counts nanoseconds, so it
    // reaches only to the year 2262).
    if (c.offset == 0 && c.unix >= 0 && c.unix < 4102444800) {
      EXPECT_EQ(parseRFC3339(c.want), TimePoint(std::chrono::seconds(c.unix))) << c.want;
    }
  }
}

}  // namespace
}  // namespace tingchao
