// The observation record the statistics service receives, its validation,
// and the calendar of Beijing time that the statistics are kept in.
//
// Every time inside the service is whole seconds since the Unix epoch (UTC).
// Beijing time is UTC+8 all year round, so a Beijing hour is a UTC hour and a
// Beijing day is the UTC span [D-1 16:00, D 16:00).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tingchao::stats {

// Limits on what one report may carry.
inline constexpr size_t kMaxReportBody = 4096;       // bytes of the request body
inline constexpr size_t kMaxFieldBytes = 64;         // bytes of one text, once normalised
inline constexpr int64_t kMaxFutureSkew = 5 * 60;    // seconds ahead of now
inline constexpr int64_t kMaxReportAge = 7 * 86400;  // seconds behind now

inline constexpr int64_t kBeijingOffset = 8 * 3600;

// One validated observation. `detectedAt` is Unix seconds (UTC).
struct Report {
  std::string area;
  std::string province;
  std::string city;
  std::string storeNumber;
  std::string storeName;
  std::string model;
  std::string capacity;
  std::string color;
  std::string sku;
  int64_t detectedAt = 0;
  bool operator==(const Report&) const = default;
};

// Reads and checks one report body against the current time `now` (Unix
// seconds). Fails with a short English reason naming the first bad member;
// never throws, whatever the bytes.
//
// Texts are put in one form, so that one place or product is counted once:
// NFC-normalised, blanks trimmed at both ends, at most kMaxFieldBytes bytes.
// Control characters, bidirectional controls, invisible format characters
// (zero-width space and its kin) and noncharacters are refused. The SKU is
// a part number in capital letters ("MYEA3CH/A"); the capacity is what the
// application's title pattern takes: digits, an optional fraction and GB,
// TB or mm.
Result<Report> decodeReport(std::string_view body, int64_t now);

// One text in the form above; fails with the reason (without the member's
// name).
Result<std::string> normalizeText(std::string_view text);
// A part number: letters and digits, "/" and one letter, upper-cased.
std::optional<std::string> normalizeSku(std::string_view text);
bool capacityForm(std::string_view text);

// "2026-09-10T03:04:05Z" (an optional fraction is allowed and dropped): Unix
// seconds, or nothing when the text is not an RFC 3339 time in UTC.
std::optional<int64_t> parseUTCTime(std::string_view text);

// The Beijing day number (days since 1970-01-01 in Beijing time) of `unix`.
int64_t beijingDay(int64_t unix);
// Unix seconds of 00:00 Beijing time on day `day`.
inline int64_t beijingDayStart(int64_t day) { return day * 86400 - kBeijingOffset; }
// The Beijing hour of the day, 0 to 23, of `unix`.
int beijingHour(int64_t unix);
// "2026-09-20" read as a Beijing day number; nothing when malformed or not a
// real calendar date.
std::optional<int64_t> parseBeijingDate(std::string_view text);
// RFC 3339 in Beijing time: "2026-09-20T10:31:00+08:00".
std::string formatBeijingTime(int64_t unix);

}  // namespace tingchao::stats
