#include "stats/record.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>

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

// Code points no name needs and that make equal-looking texts differ or
// reorder what is shown around them.
bool refusedCodePoint(UChar32 c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;                        // controls
  if (c == 0x061C || c == 0x200E || c == 0x200F) return true;                   // bidi marks
  if (c >= 0x202A && c <= 0x202E) return true;                                  // bidi embeddings
  if (c >= 0x2066 && c <= 0x2069) return true;                                  // bidi isolates
  if ((c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF) return true;  // invisible
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;                                  // noncharacters
  if ((c & 0xFFFE) == 0xFFFE) return true;                                      // U+xFFFE, U+xFFFF
  return false;
}

bool blank(UChar32 c) { return c == ' ' || c == 0x3000 || c == 0xA0; }

// Reads one string member into `out`; a missing optional member stays empty.
Status readMember(const Json& obj, const Member& m, std::string& out) {
  auto it = obj.find(m.key);
  if (it == obj.end() || it->is_null()) {
    if (m.required) return Error(format("%s: missing", m.key));
    return {};
  }
  if (!it->is_string()) return Error(format("%s: not a string", m.key));
  auto text = normalizeText(it->get_ref<const std::string&>());
  if (!text) return Error(format("%s: %s", m.key, text.error().message()));
  if (m.required && text->empty()) return Error(format("%s: empty", m.key));
  out = std::move(*text);
  return {};
}

}  // namespace

Result<std::string> normalizeText(std::string_view text) {
  if (!isValidUTF8(text)) return Error("not valid UTF-8");
  // A text far past the limit cannot come back under it.
  if (text.size() > 4 * kMaxFieldBytes) {
    return Error(format("longer than %d bytes", static_cast<int>(kMaxFieldBytes)));
  }
  // ICU makes its normaliser once, behind a lock of its own that
  // ThreadSanitizer cannot see in the uninstrumented library; taking it
  // through a function-local static orders every later use after its making.
  static const icu::Normalizer2* const nfc = [] {
    UErrorCode initErr = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(initErr);
    return U_FAILURE(initErr) ? nullptr : n;
  }();
  if (nfc == nullptr) return Error("cannot normalise text");
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString n = nfc->normalize(u, err);
  if (U_FAILURE(err)) return Error("cannot normalise text");
  for (int32_t i = 0; i < n.length();) {
    UChar32 c = n.char32At(i);
    if (refusedCodePoint(c)) {
      return Error(format("contains the control or invisible character U+%s", [&] {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
        return std::string(buf);
      }()));
    }
    i += U16_LENGTH(c);
  }
  int32_t start = 0, end = n.length();
  while (start < end && blank(n.char32At(start))) start += U16_LENGTH(n.char32At(start));
  while (end > start && blank(n.char32At(end - 1))) --end;
  std::string out;
  n.tempSubStringBetween(start, end).toUTF8String(out);
  if (out.size() > kMaxFieldBytes) {
    return Error(format("longer than %d bytes", static_cast<int>(kMaxFieldBytes)));
  }
  return out;
}

std::optional<std::string> normalizeSku(std::string_view text) {
  text = trimSpace(text);
  size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash < 4 || slash > 10 || slash + 2 != text.size()) {
    return std::nullopt;
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (i == slash ? c != '/' : !alnum) return std::nullopt;
    if (i == slash + 1 && !(c >= 'A' && c <= 'Z')) return std::nullopt;
    out += c;
  }
  return out;
}

bool capacityForm(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  std::string_view unit = s.substr(i);
  return unit == "GB" || unit == "TB" || unit == "mm";
}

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
  if (!capacityForm(r.capacity)) return Error("capacity: expected digits and GB, TB or mm");
  auto sku = normalizeSku(r.sku);
  if (!sku) return Error("sku: expected a part number such as MYEA3CH/A");
  r.sku = std::move(*sku);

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
