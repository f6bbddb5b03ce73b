/*
 * Checks a JSON text and reads values from it as views into the original bytes. valid() walks the
 * text once with strict helpers and its own stack; the readers then use skipString and skipValue,
 * which find where a value ends without checking it. Because of that split, valid() has to accept
 * a text before the readers' results mean anything. The views own nothing, so the text must
 * outlive every JsonValue taken from it; only decoded strings are copies.
 */
#include "store/json_path.h"
#include "base/utf8.h"

#include <cstring>
#include <vector>

namespace tingchao::jsonpath {
namespace {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Validates the string starting at s[i] == '"'; on success i is just past
// the closing quote.
bool validString(std::string_view s, size_t& i) {
  ++i;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      ++i;
      return true;
    }
    // JSON requires control characters inside a string to be escaped.
    if (c < 0x20) return false;
    if (c == '\\') {
      if (i + 1 >= n) return false;
      char e = s[i + 1];
      if (e == 'u') {
        // The last of the four hex digits is at i + 5, so it must lie inside the text.
        if (i + 5 >= n) return false;
        for (size_t k = 2; k < 6; ++k) {
          if (hexDigit(s[i + k]) < 0) return false;
        }
        i += 6;
        continue;
      }
      // strchr also matches the terminating zero of its list, so a zero byte after the backslash
      // needs a test of its own.
      if (!std::strchr("\"\\/bfnrt", e) || e == '\0') return false;
      i += 2;
      continue;
    }
    ++i;
  }
  return false;
}

// Moves i past the longest number at s[i] and leaves what follows to the caller. In "012" it stops
// after the 0, and valid() then rejects the "1" because neither a comma, a closing bracket nor the
// end follows.
bool validNumber(std::string_view s, size_t& i) {
  const size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < n && isDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  return true;
}

bool validLiteral(std::string_view s, size_t& i, std::string_view word) {
  // substr shortens itself at the end of the text, so a cut-off "tru" compares unequal. It throws
  // when i is past the end, so i must be within s.
  if (s.substr(i, word.size()) != word) return false;
  i += word.size();
  return true;
}

// End of the string starting at s[i] == '"' (just past the closing quote).
size_t skipString(std::string_view s, size_t i) {
  const size_t n = s.size();
  ++i;
  while (i < n) {
    const void* hit = std::memchr(s.data() + i, '"', n - i);
    if (!hit) return n;
    size_t q = static_cast<const char*>(hit) - s.data();
    // The quote closes the string unless an odd run of backslashes precedes it.
    size_t b = q;
    while (b > i && s[b - 1] == '\\') --b;
    // In a\" one backslash precedes the quote, so the quote is escaped and the search goes on. In
    // a\\" there are two, which form an escaped backslash, and the quote closes the string.
    if ((q - b) % 2 == 0) return q + 1;
    i = q + 1;
  }
  return n;
}

// End of the value starting at s[i] (after white space).
size_t skipValue(std::string_view s, size_t i) {
  const size_t n = s.size();
  if (i >= n) return n;
  char c = s[i];
  if (c == '"') return skipString(s, i);
  if (c == '{' || c == '[') {
    // One depth serves both bracket kinds, since valid() has already matched them. Strings are
    // skipped whole, so a bracket inside one does not change the depth.
    size_t depth = 0;
    while (i < n) {
      char d = s[i];
      if (d == '"') {
        i = skipString(s, i);
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return n;
  }
  while (i < n && s[i] != ',' && s[i] != ']' && s[i] != '}' && !isSpace(s[i])) ++i;
  // Returns i unchanged when s[i] is already a delimiter; loops over values must check for that or
  // they might not advance.
  return i;
}

uint32_t readHex4(std::string_view s, size_t i) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int d = i + k < s.size() ? hexDigit(s[i + k]) : -1;
    // The replacement character stands in for a cut-off or malformed escape.
    if (d < 0) return 0xFFFD;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// The characters of a raw string value (with its quotes).
std::string decodeString(std::string_view raw) {
  // raw must hold at least its opening quote, because substr(1) throws on an empty view.
  std::string_view s = raw.substr(1, raw.size() >= 2 ? raw.size() - 2 : 0);
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t cp = readHex4(s, i + 1);
        // i is on the 'u'; this moves it to the last hex digit, and the loop's own step goes past
        // it.
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A high surrogate needs its low half right after it.
          if (i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
            // i is still on the first escape's last digit, so the second escape's digits start
            // after the backslash and the 'u', at i + 3.
            uint32_t lo = readHex4(s, i + 3);
            if (lo >= 0xDC00 && lo < 0xE000) {
              // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              i += 6;
            } else {
              // i stays where it is, so the escape that follows is decoded on its own and not
              // lost.
              cp = 0xFFFD;
            }
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          // A low surrogate without a high one before it is no character.
          cp = 0xFFFD;
        }
        appendUTF8(out, cp);
        break;
      }
      default:
        out += e;
        break;  // \" \\ \/
    }
  }
  return out;
}

// The member named `name` of the object at s[i], or a missing value.
JsonValue member(std::string_view s, size_t i, std::string_view name) {
  const size_t n = s.size();
  if (i >= n || s[i] != '{') return {};
  i = skipSpace(s, i + 1);
  while (i < n && s[i] == '"') {
    size_t keyEnd = skipString(s, i);
    std::string_view rawKey = s.substr(i, keyEnd - i);
    bool match;
    std::string_view inner = rawKey.substr(1, rawKey.size() >= 2 ? rawKey.size() - 2 : 0);
    // A name without escapes is compared in place, which spares a string for each member passed
    // over.
    if (inner.find('\\') == std::string_view::npos) {
      match = inner == name;
    } else {
      match = decodeString(rawKey) == name;
    }
    i = skipSpace(s, keyEnd);
    if (i >= n || s[i] != ':') return {};
    i = skipSpace(s, i + 1);
    size_t end = skipValue(s, i);
    // Returning at the first match leaves the rest of the object unread.
    if (match) return JsonValue{s.substr(i, end - i)};
    i = skipSpace(s, end);
    if (i < n && s[i] == ',') i = skipSpace(s, i + 1);
  }
  return {};
}

}  // namespace

// The first byte alone decides, which is enough for a value from checked text; a digit or minus
// sign falls through to Number.
JsonType JsonValue::type() const {
  if (raw.empty()) return JsonType::Missing;
  switch (raw.front()) {
    case 'n':
      return JsonType::Null;
    case 'f':
      return JsonType::False;
    case 't':
      return JsonType::True;
    case '"':
      return JsonType::String;
    case '{':
      return JsonType::Object;
    case '[':
      return JsonType::Array;
    default:
      return JsonType::Number;
  }
}

bool valid(std::string_view s) {
  enum class Next { Value, Key, AfterValue };
  // Holds the opening bracket of each container still open, innermost last. It replaces recursion
  // and tells whether a comma leads to a key or a value.
  std::vector<char> stack;
  size_t i = skipSpace(s, 0);
  const size_t n = s.size();
  Next next = Next::Value;
  for (;;) {
    switch (next) {
      case Next::Value: {
        if (i >= n) return false;
        char c = s[i];
        if (c == '{') {
          i = skipSpace(s, i + 1);
          // Empty containers are finished here and never pushed. Key and Value can therefore
          // insist on an item, which makes a comma before a closing bracket an error, as in
          // {"a":1,} or [1,].
          if (i < n && s[i] == '}') {
            ++i;
            next = Next::AfterValue;
          } else {
            stack.push_back('{');
            next = Next::Key;
          }
          continue;
        }
        if (c == '[') {
          i = skipSpace(s, i + 1);
          if (i < n && s[i] == ']') {
            ++i;
            next = Next::AfterValue;
          } else {
            stack.push_back('[');
            next = Next::Value;
          }
          continue;
        }
        bool ok;
        if (c == '"') {
          ok = validString(s, i);
        } else if (c == 't') {
          ok = validLiteral(s, i, "true");
        } else if (c == 'f') {
          ok = validLiteral(s, i, "false");
        } else if (c == 'n') {
          ok = validLiteral(s, i, "null");
        } else {
          // Any other first byte lands here, and validNumber refuses those that cannot start a
          // number.
          ok = validNumber(s, i);
        }
        if (!ok) return false;
        next = Next::AfterValue;
        continue;
      }
      case Next::Key: {
        i = skipSpace(s, i);
        if (i >= n || s[i] != '"' || !validString(s, i)) return false;
        i = skipSpace(s, i);
        if (i >= n || s[i] != ':') return false;
        i = skipSpace(s, i + 1);
        next = Next::Value;
        continue;
      }
      case Next::AfterValue: {
        i = skipSpace(s, i);
        // With nothing open the value is complete, so anything but white space after it makes the
        // text invalid.
        if (stack.empty()) return i == n;
        if (i >= n) return false;
        char c = s[i];
        if (c == ',') {
          i = skipSpace(s, i + 1);
          next = stack.back() == '{' ? Next::Key : Next::Value;
          continue;
        }
        if ((c == '}' && stack.back() == '{') || (c == ']' && stack.back() == '[')) {
          stack.pop_back();
          ++i;
          // The state stays AfterValue, since the closed container is itself a finished value of
          // the one around it.
          continue;
        }
        return false;
      }
    }
  }
}

JsonValue root(std::string_view text) {
  size_t i = skipSpace(text, 0);
  size_t end = skipValue(text, i);
  return JsonValue{text.substr(i, end - i)};
}

// Each round looks up the name before the first dot and cuts it off: "a.b" reads a, then b inside
// it. A step that finds nothing ends the loop with a missing value. A name containing a dot cannot
// be reached this way, and an empty path looks for a member with an empty name.
JsonValue get(JsonValue from, std::string_view path) {
  JsonValue v = from;
  while (v.exists()) {
    size_t dot = path.find('.');
    std::string_view name = path.substr(0, dot);
    v = member(v.raw, 0, name);
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return v;
}

std::string text(JsonValue v) {
  switch (v.type()) {
    case JsonType::Missing:
    case JsonType::Null:
      return {};
    case JsonType::String:
      return decodeString(v.raw);
    default:
      return std::string(v.raw);
  }
}

size_t forEachInList(JsonValue v, const std::function<void(JsonValue)>& fn) {
  switch (v.type()) {
    case JsonType::Missing:
    case JsonType::Null:
      return 0;
    case JsonType::Array:
      break;
    default:
      // A lone object or scalar is handed over as one item, so callers need no case for a list
      // that was written without its array.
      fn(v);
      return 1;
  }
  std::string_view s = v.raw;
  const size_t n = s.size();
  size_t count = 0;
  size_t i = skipSpace(s, 1);
  while (i < n && s[i] != ']') {
    size_t end = skipValue(s, i);
    if (end == i) break;  // not valid text; stop rather than spin
    fn(JsonValue{s.substr(i, end - i)});
    ++count;
    i = skipSpace(s, end);
    if (i < n && s[i] == ',') i = skipSpace(s, i + 1);
  }
  return count;
}

void forEachMember(JsonValue v, const std::function<void(std::string_view, JsonValue)>& fn) {
  if (v.type() != JsonType::Object) return;
  std::string_view s = v.raw;
  const size_t n = s.size();
  size_t i = skipSpace(s, 1);
  // Reused for each escaped name, so the name given to fn holds only during that call; fn must
  // copy it to keep it.
  std::string decoded;
  while (i < n && s[i] == '"') {
    size_t keyEnd = skipString(s, i);
    std::string_view rawKey = s.substr(i, keyEnd - i);
    std::string_view inner = rawKey.substr(1, rawKey.size() >= 2 ? rawKey.size() - 2 : 0);
    std::string_view name = inner;
    if (inner.find('\\') != std::string_view::npos) {
      decoded = decodeString(rawKey);
      name = decoded;
    }
    i = skipSpace(s, keyEnd);
    if (i >= n || s[i] != ':') return;
    i = skipSpace(s, i + 1);
    size_t end = skipValue(s, i);
    // No value where one should be means malformed text, so the walk ends.
    if (end == i) return;
    fn(name, JsonValue{s.substr(i, end - i)});
    i = skipSpace(s, end);
    if (i < n && s[i] == ',') i = skipSpace(s, i + 1);
  }
}

}  // namespace tingchao::jsonpath
