// The time formats the system shows and stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tingchao {

// Local time, RFC 3339 with whole seconds and a numeric zone offset:
// "2026-09-20T10:15:30+08:00".
std::string formatRFC3339Local(TimePoint t);
// UTC, RFC 3339 with whole seconds: "2026-09-20T02:15:30Z".
std::string formatRFC3339UTC(TimePoint t);
// Local time of day, "09:05:07".
std::string formatClockTime(TimePoint t);
// Local date and time, "2026-09-12 21:03:20".
std::string formatLocalDateTime(TimePoint t);
// Reads an RFC 3339 time ("Z" or a numeric offset, optional fraction).
std::optional<TimePoint> parseRFC3339(std::string_view text);
// Unix seconds as RFC 3339 in a fixed zone `offsetSeconds` east of UTC:
// "2026-09-20T10:15:30+08:00" (whole minutes of offset).
std::string formatRFC3339AtOffset(int64_t unixSeconds, int offsetSeconds);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);
// The `n` ASCII digits of `s` at `pos` as a number; false when one is
// missing or is not a digit.
bool readDigits(std::string_view s, size_t pos, size_t n, int& out);

}  // namespace tingchao
