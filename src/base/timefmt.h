// The time formats the system shows and stores.
#pragma once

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

}  // namespace tingchao
