#include "catalog/html_text.h"
#include "base/utf8.h"

#include <cstdint>
#include <cstdlib>

#include <re2/re2.h>

#include "base/diag.h"
#include "base/text.h"
#include "catalog/html_entities.h"

namespace tingchao {
namespace {

// Code points 0x80 to 0x9F of a numeric reference, read as Windows-1252 the
// way browsers do; zero where the code point stands for itself.
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the numeric reference at text[amp] ("&#..."), appending its text;
// returns the number of bytes it spans, or 0 when there is none.
size_t decodeNumeric(std::string_view text, size_t amp, std::string& out) {
  size_t j = amp + 2;
  bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
  if (hex) ++j;
  size_t digitsStart = j;
  uint32_t value = 0;
  for (; j < text.size(); ++j) {
    int d = hex ? hexValue(text[j]) : (isDigit(text[j]) ? text[j] - '0' : -1);
    if (d < 0) break;
    // Saturate just past the last code point: more digits change nothing.
    value = value > 0x10FFFF ? 0x110000 : value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  if (j == digitsStart) return 0;
  if (j < text.size() && text[j] == ';') ++j;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    value = 0xFFFD;
  } else if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) {
    value = kWindows1252[value - 0x80];
  }
  appendUTF8(out, value);
  return j - amp;
}

// Decodes the named reference at text[amp]: the name with ";" when the
// letters are followed by one and the table knows it, else the longest
// legacy name at the start of the letters.
size_t decodeNamed(std::string_view text, size_t amp, std::string& out) {
  size_t start = amp + 1;
  size_t n = 0;
  while (start + n < text.size() && n <= kLongestHTMLReferenceName && isAlnum(text[start + n])) {
    ++n;
  }
  if (n == 0) return 0;
  if (start + n < text.size() && text[start + n] == ';' && n + 1 <= kLongestHTMLReferenceName) {
    std::string_view found = htmlNamedReference(text.substr(start, n + 1));
    if (!found.empty()) {
      out.append(found);
      return n + 2;
    }
  }
  for (size_t len = std::min(n, kLongestLegacyHTMLReferenceName); len >= 2; --len) {
    std::string_view found = htmlNamedReference(text.substr(start, len));
    if (!found.empty()) {
      out.append(found);
      return len + 1;
    }
  }
  return 0;
}

bool isASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Length of the blank at text[i] that normalizeSpaces turns into a space:
// ASCII white space or one of the four wide blanks; 0 otherwise.
size_t blankAt(std::string_view text, size_t i) {
  char c = text[i];
  if (isASCIISpace(c)) return 1;
  auto rest = text.substr(i);
  if (rest.starts_with("\xC2\xA0")) return 2;      // U+00A0
  if (rest.starts_with("\xE2\x80\x82")) return 3;  // U+2002
  if (rest.starts_with("\xE2\x80\x83")) return 3;  // U+2003
  if (rest.starts_with("\xE3\x80\x80")) return 3;  // U+3000
  return 0;
}

}  // namespace

std::string decodeHTMLReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    size_t used = 0;
    if (amp + 1 < text.size()) {
      used = text[amp + 1] == '#' ? decodeNumeric(text, amp, out) : decodeNamed(text, amp, out);
    }
    if (used == 0) {
      out += '&';
      used = 1;
    }
    i = amp + used;
  }
  return out;
}

std::string normalizeSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  size_t i = 0;
  while (i < text.size()) {
    if (size_t n = blankAt(text, i); n != 0) {
      pending = true;
      i += n;
      continue;
    }
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out += text[i++];
  }
  // What is left at the ends: vertical tabs and other Unicode spaces.
  std::string_view trimmed = trimUnicodeSpace(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

ElementPattern::ElementPattern(const char* openingTag, std::string_view closingTag, bool foldCase)
    : closing_(closingTag), foldCase_(foldCase) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  opening_ = std::make_unique<RE2>(openingTag, options);
  if (!opening_->ok()) {
    diag(std::string("bad page pattern ") + openingTag + ": " + opening_->error());
    std::abort();
  }
}

ElementPattern::~ElementPattern() = default;

std::optional<std::string_view> ElementPattern::content(std::string_view page) const {
  re2::StringPiece tag;
  if (!opening_->Match(re2::StringPiece(page.data(), page.size()), 0, page.size(), RE2::UNANCHORED,
                       &tag, 1)) {
    return std::nullopt;
  }
  size_t start = static_cast<size_t>(tag.data() - page.data()) + tag.size();
  size_t end = std::string_view::npos;
  if (!foldCase_) {
    end = page.find(closing_, start);
  } else if (!closing_.empty()) {
    for (size_t at = page.find(closing_[0], start); at != std::string_view::npos;
         at = page.find(closing_[0], at + 1)) {
      if (equalFoldASCII(page.substr(at, closing_.size()), closing_)) {
        end = at;
        break;
      }
    }
  }
  if (end == std::string_view::npos) return std::nullopt;
  return page.substr(start, end - start);
}

std::string cleanHTMLText(std::string_view text) {
  std::string decoded = decodeHTMLReferences(text);
  std::string untagged;
  untagged.reserve(decoded.size());
  std::string_view rest = decoded;
  while (!rest.empty()) {
    size_t open = rest.find('<');
    if (open == std::string_view::npos) break;
    size_t close = rest.find('>', open + 1);
    // Without a ">" after it no later "<" can close either.
    if (close == std::string_view::npos) break;
    untagged.append(rest.substr(0, open));
    untagged += ' ';
    rest.remove_prefix(close + 1);
  }
  untagged.append(rest);
  return normalizeSpaces(untagged);
}

}  // namespace tingchao
