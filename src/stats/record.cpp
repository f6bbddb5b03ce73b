#include "stats/record.h"

#include <array>

#include "base/json.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "site/records.h"

namespace tingchao::stats {
namespace {

// A report is a flat object of strings; anything nested deeper is refused
// before it is built.
constexpr size_t kMaxReportDepth = 4;

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

struct Member {
  const char* key;
  std::string Report::*field;
  bool required;  // must be present and non-blank
};

constexpr std::array<Member, 9> kMembers = {{
    {"area", &Report::area, true},
    {"province", &Report::province, false},
    {"city", &Report::city, false},
    {"store_number", &Report::storeNumber, true},
    {"store_name", &Report::storeName, false},
    {"model", &Report::model, true},
    {"capacity", &Report::capacity, true},
    {"color", &Report::color, true},
    {"sku", &Report::sku, true},
}};

// "R" and three or four digits, as the store site numbers its stores.
bool storeNumberForm(std::string_view s) {
  if (s.size() < 4 || s.size() > 5 || s[0] != 'R') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Reads one string member into `out`; a missing optional member stays empty.
Status readMember(const Json& obj, const Member& m, std::string& out) {
  auto it = obj.find(m.key);
  if (it == obj.end() || it->is_null()) {
    if (m.required) return Error(format("%s: missing", m.key));
    return {};
  }
  if (!it->is_string()) return Error(format("%s: not a string", m.key));
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() > kMaxFieldBytes) {
    return Error(format("%s: longer than %d bytes", m.key, static_cast<int>(kMaxFieldBytes)));
  }
  if (!isValidUTF8(text)) return Error(format("%s: not valid UTF-8", m.key));
  // Neither engine keeps a NUL inside a text.
  if (text.find('\0') != std::string::npos) return Error(format("%s: contains NUL", m.key));
  if (m.required && trimSpace(text).empty()) return Error(format("%s: empty", m.key));
  out = text;
  return {};
}

}  // namespace

std::optional<int64_t> parseUTCTime(std::string_view s) {
  int Y, M, D, h, m, sec;
  if (s.size() < 20 || !readDigits(s, 0, 4, Y) || s[4] != '-' || !readDigits(s, 5, 2, M) ||
      s[7] != '-' || !readDigits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') ||
      !readDigits(s, 11, 2, h) || s[13] != ':' || !readDigits(s, 14, 2, m) || s[16] != ':' ||
      !readDigits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  if (M < 1 || M > 12 || D < 1 || static_cast<unsigned>(D) > daysInMonth(Y, M) || h > 23 ||
      m > 59 || sec > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  if (s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start || pos - start > 9) return std::nullopt;
  }
  if (pos + 1 != s.size() || (s[pos] != 'Z' && s[pos] != 'z')) return std::nullopt;
  return daysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D)) * 86400 + h * 3600 +
         m * 60 + sec;
}

int64_t beijingDay(int64_t unix) {
  int64_t t = unix + kBeijingOffset;
  return t >= 0 ? t / 86400 : (t - 86399) / 86400;
}

int beijingHour(int64_t unix) {
  int64_t t = unix + kBeijingOffset;
  int64_t secOfDay = ((t % 86400) + 86400) % 86400;
  return static_cast<int>(secOfDay / 3600);
}

std::optional<int64_t> parseBeijingDate(std::string_view s) {
  int Y, M, D;
  if (s.size() != 10 || !readDigits(s, 0, 4, Y) || s[4] != '-' || !readDigits(s, 5, 2, M) ||
      s[7] != '-' || !readDigits(s, 8, 2, D)) {
    return std::nullopt;
  }
  if (Y < 1970 || M < 1 || M > 12 || D < 1 || static_cast<unsigned>(D) > daysInMonth(Y, M)) {
    return std::nullopt;
  }
  return daysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D));
}

std::string formatBeijingTime(int64_t unix) {
  return formatRFC3339AtOffset(unix, static_cast<int>(kBeijingOffset));
}

Result<Report> decodeReport(std::string_view body, int64_t now) {
  if (body.size() > kMaxReportBody) return Error("body: larger than 4096 bytes");
  auto doc = parseJson(body, kMaxReportDepth);
  if (!doc) return Error("body: malformed JSON");
  if (!doc->is_object()) return Error("body: not a JSON object");

  Report r;
  for (const Member& m : kMembers) {
    if (auto s = readMember(*doc, m, r.*(m.field)); !s) return s.error();
  }
  if (!areaFor(r.area)) return Error("area: unknown area code");
  if (!storeNumberForm(r.storeNumber)) return Error("store_number: expected R and 3 or 4 digits");

  std::string detected;
  if (auto s = readMember(*doc, Member{"detected_at", nullptr, true}, detected); !s) {
    return s.error();
  }
  auto at = parseUTCTime(detected);
  if (!at) return Error("detected_at: not an RFC 3339 time in UTC (Z)");
  if (*at > now + kMaxFutureSkew) return Error("detected_at: more than 5 minutes ahead");
  if (*at < now - kMaxReportAge) return Error("detected_at: older than 7 days");
  r.detectedAt = *at;
  return r;
}

}  // namespace tingchao::stats
