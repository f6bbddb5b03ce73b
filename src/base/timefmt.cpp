/*
 * Converts between time points, civil dates and RFC 3339 text. The local and UTC formatters use
 * the C library's broken-down time and strftime(), while formatRFC3339AtOffset() and
 * parseRFC3339() do their own arithmetic with civilFromDays() and daysFromCivil(). Those two are
 * inverses over days counted from 1970-01-01. The local forms depend on the time zone of the
 * process; the fixed-offset form depends only on its arguments.
 */
#include "base/timefmt.h"

#include <cstdio>
#include <ctime>

namespace tingchao {
namespace {

std::tm localTm(TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r() fills the caller's struct, so concurrent calls do not overwrite each other's
  // result.
  localtime_r(&tt, &tm);
  return tm;
}

std::string strf(const char* pattern, const std::tm& tm) {
  char buf[64];
  // strftime() returns 0 when the text does not fit, which would give an empty string.
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// Writes `v` as `width` decimal digits ending just before `end`.
char* putDigits(char* end, int64_t v, int width) {
  // Digits are written from the right, padded with zeros, and those beyond the width are dropped.
  // The value must not be negative, since % would then give a negative digit.
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return end;
}

}  // namespace

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too, so that yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
  // April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 itself, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not slip
  // into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year they were moved out of.
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
}

bool readDigits(std::string_view s, size_t pos, size_t n, int& out) {
  // Testing pos first keeps the subtraction from wrapping. The output is written only on success.
  if (pos > s.size() || n > s.size() - pos) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::string formatRFC3339AtOffset(int64_t unixSeconds, int offsetSeconds) {
  const int64_t t = unixSeconds + offsetSeconds;
  // Rounds down before 1970 as well: t = -1 gives day -1 and second 86399, which is 23:59:59 of
  // the day before.
  const int64_t day = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  const int64_t secOfDay = t - day * 86400;
  int64_t y;
  unsigned mo, d;
  civilFromDays(day, y, mo, d);
  if (y < 0 || y > 9999) {
    // Outside four-digit years: the slow path, never taken for real times.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                  static_cast<long long>(y), mo, d, static_cast<long long>(secOfDay / 3600),
                  static_cast<long long>(secOfDay / 60 % 60),
                  static_cast<long long>(secOfDay % 60));
    std::string out = buf;
    const int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', off / 3600,
                  off / 60 % 60);
    return out + buf;
  }
  // "YYYY-MM-DDTHH:MM:SS+HH:MM"
  char buf[25];
  // The sign is split off because / and % would carry it into both parts: -12600 seconds prints as
  // "-03:30".
  const int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  // putDigits() takes the end of each field, so buf + 4 fills positions 0 to 3.
  putDigits(buf + 4, y, 4);
  buf[4] = '-';
  putDigits(buf + 7, mo, 2);
  buf[7] = '-';
  putDigits(buf + 10, d, 2);
  buf[10] = 'T';
  putDigits(buf + 13, secOfDay / 3600, 2);
  buf[13] = ':';
  putDigits(buf + 16, secOfDay / 60 % 60, 2);
  buf[16] = ':';
  putDigits(buf + 19, secOfDay % 60, 2);
  buf[19] = offsetSeconds < 0 ? '-' : '+';
  putDigits(buf + 22, off / 3600, 2);
  buf[22] = ':';
  putDigits(buf + 25, off / 60 % 60, 2);
  // The buffer has no room for a terminator, so the length has to be passed.
  return std::string(buf, sizeof buf);
}

std::string formatRFC3339Local(TimePoint t) {
  std::tm tm = localTm(t);
  // tm_gmtoff is in seconds east of UTC and includes daylight saving time in force at that moment.
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return strf("%Y-%m-%dT%H:%M:%S", tm) + zone;
}

std::string formatRFC3339UTC(TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return strf("%Y-%m-%dT%H:%M:%SZ", tm);
}

std::string formatClockTime(TimePoint t) { return strf("%H:%M:%S", localTm(t)); }

std::string formatLocalDateTime(TimePoint t) { return strf("%Y-%m-%d %H:%M:%S", localTm(t)); }

std::optional<TimePoint> parseRFC3339(std::string_view s) {
  int Y, M, D, h, m, sec;
  // The size test stands before the first direct index. Twenty is the 19 characters of date and
  // time plus at least one for the zone.
  if (!readDigits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !readDigits(s, 5, 2, M) ||
      s[7] != '-' || !readDigits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') ||
      !readDigits(s, 11, 2, h) || s[13] != ':' || !readDigits(s, 14, 2, m) || s[16] != ':' ||
      !readDigits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 59) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit counts 100000000 nanoseconds, so ".25" gives 250000000. After nine digits
    // the scale is 0, and further digits are accepted without effect.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A dot needs at least one digit after it.
    if (pos == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!readDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !readDigits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 08:00 at +08:00 is 00:00 UTC.
  int64_t secs = daysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D)) * 86400 +
                 h * 3600 + m * 60 + sec - offset;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

}  // namespace tingchao
