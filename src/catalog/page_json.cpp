/*
 * Reading happens in two stages that share one text buffer. The Validator checks the grammar in a
 * single recursive pass and records where each array and object ends; PageJson views then walk the
 * same bytes, relying on that check instead of testing bounds again. Views are slices of the text,
 * and strings are decoded when asked for. A view must therefore come from validated text, and the
 * buffer must neither move nor change while views are in use.
 */
#include "catalog/page_json.h"
#include "base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/text.h"

namespace tingchao {

// Where each array and object of a validated text ends, in order of where
// they start.
struct PageJsonIndex {
  // `start` is at the opening bracket and `end` just past the closing one; `end` is null until the
  // container closes.
  struct Span {
    const char* start;
    const char* end;
  };
  std::vector<Span> containers;

  // The end of the container starting at `start`, or nullptr.
  const char* endOf(const char* start) const {
    // Containers are recorded as they open, so their starts ascend and a binary search works. The
    // keys are addresses, which ties the index to the buffer it was built from.
    auto it = std::lower_bound(containers.begin(), containers.end(), start,
                               [](const Span& s, const char* p) { return s.start < p; });
    return it != containers.end() && it->start == start ? it->end : nullptr;
  }
};

namespace {

// Bounds the recursion of the Validator, and with it the stack a hostile or broken page can use.
// The outermost container has depth 1, so 512 levels pass and the 513th fails.
constexpr size_t kMaxDepth = 512;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Word-at-a-time search: the offset of the first byte at or after `i` that
// is a quote, a backslash or (with controls) below 0x20; text.size() if none.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
// Non-zero exactly when some byte of `w` is zero. The borrow out of a zero byte can also mark a
// 0x01 just above it, so the result answers whether there is a zero byte, not where.
inline uint64_t zeroBytes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }

template <bool kControls>
size_t findStringStop(std::string_view text, size_t i) {
  const char* p = text.data();
  size_t n = text.size();
  // Whole words are read only while eight bytes remain, so nothing past the end is touched; the
  // byte loop below takes the tail.
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // XOR with a repeated character turns its occurrences into zero bytes.
    uint64_t hit = zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\'));
    // A byte below 0x20 borrows and sets its high bit, as 0x0A - 0x20 gives 0xEA. The ~w term
    // drops bytes from 0x80 up, so UTF-8 text does not stop the search.
    if constexpr (kControls) hit |= (w - kOnes * 0x20) & ~w & kHighs;
    // The word is known to hold a stop but not at which byte, so the loop below finds it. This
    // also makes the result independent of byte order.
    if (hit != 0) break;
    i += 8;
  }
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || (kControls && c < 0x20)) return i;
  }
  return n;
}

// Keeps messages printable ASCII whatever the page holds: a newline is shown as byte 0x0A.
std::string describeChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static const char hex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + hex[u >> 4] + hex[u & 15];
}

// Recursive descent over one shared cursor, i_. A parse method returns true with i_ just past what
// it accepted, or false with error_ set, and callers pass the false straight up. Errors are
// reported at i_, so the cursor must stand on the offending byte when unexpected() is called.
class Validator {
 public:
  Validator(std::string_view text, PageJsonIndex* index) : t_(text), index_(index) {}

  // Validates the value at i_; on success i_ is just past it.
  Status value(size_t& pos) {
    i_ = pos;
    if (!parseValue(0)) return Error(error_);
    // The caller's position moves on success alone.
    pos = i_;
    return {};
  }

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool unexpected() {
    if (i_ >= t_.size()) return fail("json: unexpected end of input");
    return fail("json: invalid character " + describeChar(t_[i_]) + " at offset " +
                std::to_string(i_));
  }
  void space() {
    while (i_ < t_.size() && isSpace(t_[i_])) ++i_;
  }

  // `depth` counts the containers around this value. A byte that starts no other kind goes to
  // parseNumber, which rejects it unless it is a minus sign or a digit.
  bool parseValue(size_t depth) {
    space();
    if (i_ >= t_.size()) return unexpected();
    switch (t_[i_]) {
      case '{':
        return parseObject(depth + 1);
      case '[':
        return parseArray(depth + 1);
      case '"':
        return parseString();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return parseNumber();
    }
  }

  // What follows the word is left to the caller: in [truex] the array then finds x where it needs
  // a comma or a bracket.
  bool literal(std::string_view word) {
    for (char c : word) {
      if (i_ >= t_.size() || t_[i_] != c) return unexpected();
      ++i_;
    }
    return true;
  }

  bool parseNumber() {
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    if (i_ >= t_.size() || !isDigit(t_[i_])) return unexpected();
    // A leading zero ends the integer part. For 01 the number is 0, and the 1 is refused by
    // whoever reads on.
    if (t_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (i_ >= t_.size() || !isDigit(t_[i_])) return unexpected();
      while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= t_.size() || !isDigit(t_[i_])) return unexpected();
      while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
    }
    return true;
  }

  bool parseString() {
    ++i_;  // opening quote
    while (true) {
      i_ = findStringStop<true>(t_, i_);
      if (i_ >= t_.size()) return unexpected();
      char c = t_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') return unexpected();  // a control character
      ++i_;
      if (i_ >= t_.size()) return unexpected();
      switch (t_[i_]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++i_;
          break;
        case 'u':
          ++i_;
          // Only the four digits are checked here; whether surrogates pair up is settled when the
          // string is decoded.
          for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ >= t_.size() || hexValue(t_[i_]) < 0) return unexpected();
          }
          break;
        default:
          return unexpected();
      }
    }
  }

  bool parseArray(size_t depth) {
    if (depth > kMaxDepth) return fail("json: nesting too deep");
    size_t slot = openContainer();
    ++i_;
    space();
    // The closing bracket is accepted without a value only here, right after the opening one.
    // After a comma a value must follow, which is what refuses [1,].
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      closeContainer(slot);
      return true;
    }
    while (true) {
      if (!parseValue(depth)) return false;
      space();
      if (i_ >= t_.size()) return unexpected();
      if (t_[i_] == ']') {
        ++i_;
        closeContainer(slot);
        return true;
      }
      if (t_[i_] != ',') return unexpected();
      ++i_;
    }
  }

  bool parseObject(size_t depth) {
    if (depth > kMaxDepth) return fail("json: nesting too deep");
    size_t slot = openContainer();
    ++i_;
    space();
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      closeContainer(slot);
      return true;
    }
    while (true) {
      space();
      // Reached after a comma too, so {"a":1,} fails on its closing brace. Repeated keys are
      // accepted.
      if (i_ >= t_.size() || t_[i_] != '"') return unexpected();
      if (!parseString()) return false;
      space();
      if (i_ >= t_.size() || t_[i_] != ':') return unexpected();
      ++i_;
      if (!parseValue(depth)) return false;
      space();
      if (i_ >= t_.size()) return unexpected();
      if (t_[i_] == '}') {
        ++i_;
        closeContainer(slot);
        return true;
      }
      if (t_[i_] != ',') return unexpected();
      ++i_;
    }
  }

  // Notes where the container starting at i_ begins; returns its slot.
  size_t openContainer() {
    index_->containers.push_back({t_.data() + i_, nullptr});
    // A slot number rather than a pointer, because nested containers grow the vector and may move
    // its elements.
    return index_->containers.size() - 1;
  }
  // Call this once i_ has passed the closing bracket, since the end is exclusive.
  void closeContainer(size_t slot) { index_->containers[slot].end = t_.data() + i_; }

  std::string_view t_;
  PageJsonIndex* index_;
  size_t i_ = 0;
  std::string error_;
};

uint32_t hex4(std::string_view s, size_t i) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<uint32_t>(hexValue(s[i + k]));
  return v;
}

// Decodes the inside of a valid JSON string literal.
std::string decodeString(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '\\') {
      // A validated string cannot end in a lone backslash, so the next byte exists.
      char e = body[i + 1];
      i += 2;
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
          uint32_t cp = hex4(body, i);
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= body.size() && body[i] == '\\' &&
              body[i + 1] == 'u') {
            uint32_t low = hex4(body, i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
          appendUTF8(out, cp);
          break;
        }
        default:  // '"', '\\', '/'
          out += e;
      }
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (size_t len = utf8SequenceLength(body, i); len != 0) {
      out.append(body.substr(i, len));
      i += len;
    } else {
      // Stepping a single byte lets decoding resume at once, so valid text right after a bad byte
      // is kept.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Keys without a backslash, the usual case, are compared as written and need no allocation.
bool keyMatches(std::string_view rawKey, std::string_view name, bool exact) {
  if (rawKey.find('\\') == std::string_view::npos) {
    return exact ? rawKey == name : equalFoldASCII(rawKey, name);
  }
  std::string key = decodeString(rawKey);
  return exact ? key == name : equalFoldASCII(key, name);
}

}  // namespace

// In validated text the first byte settles the kind, provided `raw` starts on the value itself and
// not on white space.
PageJson::PageJson(std::string_view raw, const PageJsonIndex* index) : raw_(raw), index_(index) {
  switch (raw.empty() ? '\0' : raw.front()) {
    case '{':
      kind_ = Kind::Object;
      break;
    case '[':
      kind_ = Kind::Array;
      break;
    case '"':
      kind_ = Kind::String;
      break;
    case 't':
    case 'f':
      kind_ = Kind::Bool;
      break;
    case 'n':
      kind_ = Kind::Null;
      break;
    case '\0':
      kind_ = Kind::Missing;
      break;
    default:
      kind_ = Kind::Number;
  }
}

Result<PageJson> PageJson::parsePrefix(std::string_view text, size_t pos) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  size_t end = pos;
  auto index = std::make_shared<PageJsonIndex>();
  Validator v(text, index.get());
  if (auto s = v.value(end); !s) return s.error();
  PageJson root(text.substr(pos, end - pos), index.get());
  // The index lives on the heap, so index_ stays valid when the root is moved or copied. Views
  // made from the root carry the bare pointer without sharing ownership.
  root.owner_ = std::move(index);
  return root;
}

Result<PageJson> PageJson::parse(std::string_view text) {
  auto value = parsePrefix(text, 0);
  if (!value) return value;
  // raw_ is a slice of `text`, so the pointer difference gives the offset where the value ended.
  size_t end = static_cast<size_t>(value->raw_.data() + value->raw_.size() - text.data());
  while (end < text.size() && isSpace(text[end])) ++end;
  if (end < text.size()) {
    return Error("json: invalid character " + describeChar(text[end]) +
                 " after top-level value at offset " + std::to_string(end));
  }
  return value;
}

const char* PageJson::typeName() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
    case Kind::Missing:
      break;
  }
  return "nothing";
}

std::string PageJson::str() const {
  if (kind_ != Kind::String) return {};
  // Drops the two quotes, which validation guarantees are there.
  return decodeString(raw_.substr(1, raw_.size() - 2));
}

std::string PageJson::decodeKey(std::string_view rawKey) { return decodeString(rawKey); }

size_t PageJson::skipSpace(size_t i) const {
  while (i < raw_.size() && isSpace(raw_[i])) ++i;
  return i;
}

size_t PageJson::skipValue(size_t i) const {
  char c = raw_[i];
  if (c == '"') {
    size_t j = i + 1;
    while (true) {
      j = findStringStop<false>(raw_, j);
      if (raw_[j] == '"') return j + 1;
      j += 2;  // a backslash and the character it escapes
    }
  }
  if (c == '{' || c == '[') {
    if (index_) {
      if (const char* end = index_->endOf(raw_.data() + i)) {
        return static_cast<size_t>(end - raw_.data());
      }
    }
    // Without a recorded end, count brackets of both shapes together, which suffices as they are
    // known to match. Strings are skipped whole, so the brace inside {"x":"}"} is not counted.
    size_t depth = 0;
    size_t j = i;
    while (true) {
      char d = raw_[j];
      if (d == '"') {
        j = skipValue(j);
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return j + 1;
      }
      ++j;
    }
  }
  size_t j = i;
  while (j < raw_.size() && raw_[j] != ',' && raw_[j] != ']' && raw_[j] != '}' &&
         !isSpace(raw_[j])) {
    ++j;
  }
  return j;
}

PageJson PageJson::field(std::string_view name) const {
  PageJson out;
  fields(&name, 1, &out);
  return out;
}

void PageJson::fields(const std::string_view* names, size_t count, PageJson* out) const {
  // Per name: 0 nothing yet, 1 a key equal but for letter case, 2 the exact key.
  constexpr size_t kMax = 16;
  unsigned char found[kMax] = {};
  // At most kMax names are served; entries of `out` beyond that are left untouched.
  count = std::min(count, kMax);
  for (size_t n = 0; n < count; ++n) out[n] = PageJson();
  forEachMember([&](std::string_view rawKey, PageJson value) {
    for (size_t n = 0; n < count; ++n) {
      // The first exact key is final. A match by letter case holds its place against later ones of
      // its sort but gives way to an exact key: for Locale, the keys LOCALE, locale, Locale select
      // the first and then the third.
      if (found[n] == 2) continue;
      if (keyMatches(rawKey, names[n], true)) {
        out[n] = value;
        found[n] = 2;
      } else if (found[n] == 0 && keyMatches(rawKey, names[n], false)) {
        out[n] = value;
        found[n] = 1;
      }
    }
  });
}

Error pageJsonTypeError(const PageJson& value, std::string_view name, std::string_view want) {
  return Error("json: cannot unmarshal " + std::string(value.typeName()) + " into field " +
               std::string(name) + " of type " + std::string(want));
}

Result<PageJson> memberOf(const PageJson& obj, std::string_view name, PageJson::Kind kind) {
  PageJson v = obj.field(name);
  // Null is turned into Missing, so callers have one case to test.
  if (v.absent()) return PageJson();
  if (v.kind() != kind) {
    return pageJsonTypeError(v, name,
                             kind == PageJson::Kind::Object  ? "object"
                             : kind == PageJson::Kind::Array ? "array"
                                                             : "string");
  }
  return v;
}

// `out` is written only when the member is a string; otherwise it keeps what the caller had in it.
Status readPageString(const PageJson& obj, std::string_view name, std::string& out) {
  PageJson v = obj.field(name);
  if (v.absent()) return {};
  if (!v.isString()) return pageJsonTypeError(v, name, "string");
  out = v.str();
  return {};
}

}  // namespace tingchao
