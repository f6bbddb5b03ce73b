/*
 * Fills message patterns and trims, folds, searches and splits text. The ASCII helpers work byte
 * by byte and leave bytes from 0x80 up alone. The Unicode ones use codePointAt() to get a code
 * point and its byte length, then hand the code point to isUnicodeSpace() or lowerOf(). An invalid
 * byte counts as one byte long, so malformed text still moves the loops forward. The trimming
 * functions return views into the caller's text, which must outlive them.
 */
#include "base/text.h"
#include "base/text_unicode.h"

#include <cstdio>
#include <utility>

#include "base/utf8.h"

namespace tingchao {
namespace detail {

// "%g" keeps six significant digits, so 1234567.0 becomes "1.23457e+06".
std::string toText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The arguments are already text, so the four verb letters act alike and only the order counts.
// Inserted text is not scanned again, and surplus arguments are dropped. "%s-%d" with the single
// argument "a" gives "a-%d".
std::string formatPattern(std::string_view pattern, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // A "%" at the very end has no verb and is copied as it stands.
    if (c == '%' && i + 1 < pattern.size()) {
      char verb = pattern[i + 1];
      if (verb == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((verb == 's' || verb == 'd' || verb == 'v' || verb == 'w') && next < args.size()) {
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace detail

std::string_view trimSpace(std::string_view s) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

// Decodes the code point at s[i] (which is valid UTF-8 of `len` bytes).
uint32_t decodeAt(std::string_view s, size_t i, size_t len) {
  // The step through unsigned char keeps a signed char from spreading its sign into the upper
  // bits.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  if (len == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  // For E4 B8 AD this is 0x4000 | 0xE00 | 0x2D = U+4E2D.
  if (len == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

bool isUnicodeSpace(uint32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends at U+200A, so the zero-width space U+200B is not trimmed.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The code point at s[i] and its length in bytes; an invalid byte reads as
// itself with length 1 (and is never white space nor a letter).
std::pair<uint32_t, size_t> codePointAt(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  size_t len = utf8SequenceLength(s, i);
  // The marker lies above U+10FFFF and so cannot equal a decoded character; toLowerUnicode() tests
  // for it to copy the raw byte.
  if (len == 0) return {0xFFFFFFFF, 1};
  return {decodeAt(s, i, len), len};
}

// Many blocks alternate capital and small letters. Where the capital is even, its small letter is
// the next code point.
bool evenUpper(uint32_t cp) { return cp % 2 == 0; }

uint32_t lowerOf(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp < 0xC0) return cp;
  // U+00D7, the multiplication sign, sits among the capitals and has no lower case.
  if (cp <= 0xDE) return cp == 0xD7 ? cp : cp + 0x20;
  if (cp >= 0x100 && cp <= 0x17F) {
    // This must come before the parity rule, which would turn U+0130 into U+0131, the dotless i.
    if (cp == 0x130) return 'i';
    if (cp == 0x178) return 0xFF;
    if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177))
      return evenUpper(cp) ? cp + 1 : cp;
    // Here the capitals are odd: U+0141 becomes U+0142.
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E))
      return evenUpper(cp) ? cp : cp + 1;
    return cp;
  }
  if (cp >= 0x386 && cp <= 0x3AB) {
    if (cp == 0x386) return 0x3AC;
    if (cp >= 0x388 && cp <= 0x38A) return cp + 0x25;
    if (cp == 0x38C) return 0x3CC;
    if (cp == 0x38E || cp == 0x38F) return cp + 0x3F;
    // Capital sigma becomes U+03C3 even at the end of a word, since the mapping looks at one
    // character alone.
    if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 0x20;
    return cp;
  }
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  if ((cp >= 0x460 && cp <= 0x481) || (cp >= 0x48A && cp <= 0x4BF) || (cp >= 0x4D0 && cp <= 0x52F))
    return evenUpper(cp) ? cp + 1 : cp;
  if (cp >= 0x531 && cp <= 0x556) return cp + 0x30;
  if ((cp >= 0x1E00 && cp <= 0x1E95) || (cp >= 0x1EA0 && cp <= 0x1EFF))
    return evenUpper(cp) ? cp + 1 : cp;
  if (cp == 0x2126) return 0x3C9;
  if (cp == 0x212A) return 'k';
  if (cp == 0x212B) return 0xE5;
  if (cp >= 0x2160 && cp <= 0x216F) return cp + 0x10;
  if (cp >= 0x24B6 && cp <= 0x24CF) return cp + 0x1A;
  if (cp >= 0xFF21 && cp <= 0xFF3A) return cp + 0x20;
  return cp;
}

}  // namespace

std::string_view trimUnicodeSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto [cp, len] = codePointAt(s, start);
    if (!isUnicodeSpace(cp)) break;
    start += len;
  }
  s.remove_prefix(start);
  // From the end: step back over continuation bytes to the start of the last
  // character.
  while (!s.empty()) {
    size_t i = s.size() - 1;
    size_t back = 0;
    // Three steps are enough, as a UTF-8 character has at most three continuation bytes.
    while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
      --i;
      ++back;
    }
    auto [cp, len] = codePointAt(s, i);
    // The character must reach exactly to the end. For "a\xA0" the scan stops at "a" with length
    // 1, which leaves the stray byte uncovered, so nothing is cut.
    if (i + len != s.size() || !isUnicodeSpace(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

// The result can differ in byte length from the input: the Kelvin sign takes three bytes and its
// "k" one.
std::string toLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : static_cast<char>(c);
      ++i;
      continue;
    }
    auto [cp, len] = codePointAt(s, i);
    if (cp == 0xFFFFFFFF) {
      out += s[i];
    } else {
      appendUTF8(out, lowerOf(cp));
    }
    i += len;
  }
  return out;
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  // ASCII folding never changes the length, so texts of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool containsFoldASCII(std::string_view haystack, std::string_view needle) {
  // An empty needle is found in every text, even an empty one.
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (equalFoldASCII(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  // substr() clamps the count, so a text shorter than the prefix simply compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  // The size test must come first, or the subtraction would wrap and substr() would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::vector<std::string> splitString(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      // The rest is added even when empty, so "" gives one empty part and "a:" gives "a" and "".
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace tingchao
