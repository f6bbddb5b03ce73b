/*
 * Turns JSON text into views over it: Validator checks the grammar in one pass and fills a
 * LazyJsonDoc, and parsePrefix wraps the outcome in a root view that owns that index. Lookups and
 * iteration then step through the raw bytes with skipSpace and skipValue, asking the index where a
 * nested array or object ends. Much of that walking does no bounds checks, because it counts on
 * validation having succeeded. Derived views carry a bare pointer to the index, so the root or a
 * copy of it must outlive them. Strings stay escaped until their text is wanted or a key must be
 * compared.
 */
#include "base/lazy_json.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace tingchao {

// What parsing learnt about a validated text: where each array and object
// ends, in order of where they start, and how its strings are decoded.
// Offsets are 32 bits wide, which keeps the index small: at most four bytes
// for each byte of text, however hostile.
struct LazyJsonDoc {
  struct Span {
    uint32_t start;  // offsets into the text
    uint32_t end;
  };
  // The greatest length at which every offset, including the one just past the last byte, fits in
  // 32 bits. parsePrefix checks it before the validator narrows any offset.
  static constexpr size_t kMaxText = UINT32_MAX;

  // Base of every offset in the index. Views point into this same buffer, so a view's pointer
  // minus this one is a Span offset.
  const char* text = nullptr;
  std::vector<Span> containers;
  bool keepBadUTF8 = false;

  // The end of the container starting at `start`, or nullptr.
  const char* endOf(const char* start) const {
    // The validator appends containers as it meets their opening brackets, so `start` rises
    // strictly and binary search works. The search may land on a later container, hence the
    // equality test.
    auto offset = static_cast<uint32_t>(start - text);
    auto it = std::lower_bound(containers.begin(), containers.end(), offset,
                               [](const Span& s, uint32_t o) { return s.start < o; });
    return it != containers.end() && it->start == offset ? text + it->end : nullptr;
  }
};

namespace {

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
// Nonzero exactly when some byte of `w` is zero: 0x00 - 1 borrows and sets the high bit, and `&
// ~w` drops bytes that had it set already. A borrow can also flag a higher byte next to a real
// zero, so the result tells whether there is a hit, not where.
inline uint64_t zeroBytes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }

template <bool kControls>
size_t findStringStop(std::string_view text, size_t i) {
  const char* p = text.data();
  size_t n = text.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // XOR turns the wanted character into a zero byte: a quote, 0x22 ^ 0x22, gives 0.
    uint64_t hit = zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\'));
    // The same trick with 0x20 in place of 1: 0x1F - 0x20 borrows and is flagged, 0x20 - 0x20 is 0
    // and is not. Bytes of 0x80 or more are masked out by `~w`, so UTF-8 text does not stop the
    // search.
    if constexpr (kControls) hit |= (w - kOnes * 0x20) & ~w & kHighs;
    if (hit != 0) break;
    i += 8;
  }
  // Finds the exact byte inside the word that hit, and covers the last seven bytes or fewer. Going
  // byte by byte keeps the result independent of the machine's byte order.
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || (kControls && c < 0x20)) return i;
  }
  return n;
}

std::string describeChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static const char hex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + hex[u >> 4] + hex[u & 15];
}

// Checks one JSON value and notes where its containers end. Nothing recurses:
// while a container is open, its end in the index holds the slot of the one
// around it, so the index itself is the stack of open containers.
class Validator {
 public:
  Validator(std::string_view text, LazyJsonDoc* doc, size_t maxDepth)
      : t_(text), doc_(doc), maxDepth_(maxDepth) {}

  // Validates the value at `pos`; on success `pos` is just past it.
  Status value(size_t& pos) {
    i_ = pos;
    if (!run()) return Error(error_);
    pos = i_;
    return {};
  }

 private:
  // Keeps the first message only, and returns false so that callers can fail and return in one
  // statement.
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
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }

  // A state machine over what may come next. It returns true with i_ just past the value, or false
  // with error_ set.
  bool run() {
    enum class Next { Value, Key, AfterValue };
    Next next = Next::Value;
    while (true) {
      switch (next) {
        case Next::Value: {
          space();
          if (i_ >= t_.size()) return unexpected();
          char c = t_[i_];
          if (c == '{' || c == '[') {
            // depth_ counts the containers already open, so a limit of 2 accepts [[1]] and refuses
            // a third bracket.
            if (depth_ >= maxDepth_) return fail("json: nesting too deep");
            openContainer();
            ++i_;
            space();
            // An empty container may close only here, directly after its opening bracket. After a
            // comma the loop goes to Key or Value, which do not take a closing bracket, so [1,]
            // and {"a":1,} are refused.
            if (at(c == '{' ? '}' : ']')) {
              ++i_;
              closeContainer();
              next = Next::AfterValue;
            } else {
              next = c == '{' ? Next::Key : Next::Value;
            }
            continue;
          }
          if (!scalar(c)) return false;
          next = Next::AfterValue;
          continue;
        }
        case Next::Key:
          space();
          if (!at('"')) return unexpected();
          if (!parseString()) return false;
          space();
          if (!at(':')) return unexpected();
          ++i_;
          next = Next::Value;
          continue;
        case Next::AfterValue: {
          // Tested before skipping white space, so that i_ stays right behind the top-level value;
          // parsePrefix cuts the root view at that point.
          if (open_ == 0) return true;
          space();
          if (i_ >= t_.size()) return unexpected();
          // The kind of the enclosing container is read back from its opening bracket in the text,
          // so no separate stack of kinds is needed.
          bool inObject = t_[doc_->containers[open_ - 1].start] == '{';
          char c = t_[i_];
          if (c == ',') {
            ++i_;
            next = inObject ? Next::Key : Next::Value;
          } else if (c == (inObject ? '}' : ']')) {
            ++i_;
            closeContainer();
          } else {
            return unexpected();
          }
          continue;
        }
      }
    }
  }

  bool scalar(char c) {
    switch (c) {
      case '"':
        return parseString();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Any other character ends up here too; without a digit, parseNumber reports it at its own
        // offset.
        return parseNumber();
    }
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (!at(c)) return unexpected();
      ++i_;
    }
    return true;
  }

  void digits() {
    while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
  }

  bool parseNumber() {
    if (at('-')) ++i_;
    if (i_ >= t_.size() || !isDigit(t_[i_])) return unexpected();
    // A leading zero stands alone. In 01 the number ends after the 0 and the 1 is left over:
    // inside a container AfterValue refuses it, at top level parse() does.
    if (t_[i_] == '0') {
      ++i_;
    } else {
      digits();
    }
    if (at('.')) {
      ++i_;
      if (i_ >= t_.size() || !isDigit(t_[i_])) return unexpected();
      digits();
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (i_ >= t_.size() || !isDigit(t_[i_])) return unexpected();
      digits();
    }
    return true;
  }

  bool parseString() {
    ++i_;  // opening quote
    while (true) {
      // Bytes of 0x80 or more pass unchecked; whether they are UTF-8 is settled when the string is
      // decoded.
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
          // Only the four hex digits are checked. Surrogates need not be paired here, since
          // decodeString deals with lone ones.
          for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ >= t_.size() || hexValue(t_[i_]) < 0) return unexpected();
          }
          break;
        default:
          return unexpected();
      }
    }
  }

  void openContainer() {
    // For [[1]] the outer bracket pushes {0, 0} and sets open_ to 1, the inner one pushes {1, 1}
    // and sets it to 2. Closing the inner restores open_ to 1 and stores its end, 4; closing the
    // outer restores 0 and stores 5.
    doc_->containers.push_back({static_cast<uint32_t>(i_), static_cast<uint32_t>(open_)});
    open_ = doc_->containers.size();
    ++depth_;
  }
  // Call with i_ just past the closing bracket.
  void closeContainer() {
    LazyJsonDoc::Span& span = doc_->containers[open_ - 1];
    // The parent's slot must be read before the real end overwrites it.
    open_ = span.end;
    span.end = static_cast<uint32_t>(i_);
    --depth_;
  }

  std::string_view t_;
  LazyJsonDoc* doc_;
  size_t maxDepth_;
  size_t open_ = 0;  // 1 + the slot of the innermost open container; 0 for none
  size_t depth_ = 0;
  size_t i_ = 0;
  std::string error_;
};

// The code unit of the four hex digits at s[i], or U+FFFD when they are not.
uint32_t hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return 0xFFFD;
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int d = hexValue(s[i + k]);
    if (d < 0) return 0xFFFD;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// Decodes the inside of a JSON string literal. Bytes that are not UTF-8 are
// kept or replaced by U+FFFD.
std::string decodeString(std::string_view body, bool keepBadUTF8) {
  std::string out;
  out.reserve(body.size());
  const size_t n = body.size();
  size_t i = 0;
  while (i < n) {
    size_t plain = i;
    if (keepBadUTF8) {
      // When bad bytes are kept, only a backslash matters, so the run goes on to the next one and
      // the UTF-8 check below is not reached.
      plain = std::min(body.find('\\', i), n);
    } else {
      while (plain < n && body[plain] != '\\' && static_cast<unsigned char>(body[plain]) < 0x80) {
        ++plain;
      }
    }
    out.append(body, i, plain - i);
    i = plain;
    if (i >= n) break;
    if (body[i] != '\\') {  // a byte of 0x80 or more
      if (size_t len = utf8SequenceLength(body, i); len != 0) {
        out.append(body, i, len);
        i += len;
      } else {
        out += "\xEF\xBF\xBD";
        // Advances by one byte only, so each stray byte yields its own U+FFFD and a valid sequence
        // right after it is still recognised.
        ++i;
      }
      continue;
    }
    if (i + 1 >= n) {  // a lone backslash at the end: not from valid text
      out += '\\';
      break;
    }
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
        i = std::min(i + 4, n);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= n && body[i] == '\\' && body[i + 1] == 'u') {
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
  }
  return out;
}

// A key without a backslash is compared byte for byte, with no allocation. An escaped key is
// decoded first, with bad bytes replaced whatever the document's option says.
bool keyMatches(std::string_view rawKey, std::string_view name, bool exact) {
  if (rawKey.find('\\') == std::string_view::npos) {
    return exact ? rawKey == name : equalFoldASCII(rawKey, name);
  }
  std::string key = decodeString(rawKey, false);
  return exact ? key == name : equalFoldASCII(key, name);
}

}  // namespace

LazyJson::LazyJson(std::string_view raw, const LazyJsonDoc* doc) : raw_(raw), doc_(doc) {
  // The first byte is enough to tell the kind, because `raw` is the exact extent of a validated
  // value with no white space in front. An empty `raw` means Missing.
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

Result<LazyJson> LazyJson::parsePrefix(std::string_view text, size_t pos, const Options& options) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  size_t end = pos;
  if (text.size() > LazyJsonDoc::kMaxText) return Error("json: text too long");
  auto doc = std::make_shared<LazyJsonDoc>();
  doc->text = text.data();
  doc->keepBadUTF8 = options.keepBadUTF8;
  Validator v(text, doc.get(), options.maxDepth);
  // Blank or empty text fails here, as does a `pos` beyond the end, so substr below gets a valid
  // range.
  if (auto s = v.value(end); !s) return s.error();
  LazyJson root(text.substr(pos, end - pos), doc.get());
  // Moving the shared pointer leaves the index at the same address, so the bare doc_ pointer set
  // just above stays good.
  root.owner_ = std::move(doc);
  return root;
}

Result<LazyJson> LazyJson::parse(std::string_view text, const Options& options) {
  auto value = parsePrefix(text, 0, options);
  if (!value) return value;
  // parsePrefix does not report where it stopped, so the end is worked out from the root view,
  // which points into `text`.
  size_t end = static_cast<size_t>(value->raw_.data() + value->raw_.size() - text.data());
  while (end < text.size() && isSpace(text[end])) ++end;
  if (end < text.size()) {
    return Error("json: invalid character " + describeChar(text[end]) +
                 " after top-level value at offset " + std::to_string(end));
  }
  return value;
}

const char* LazyJson::typeName() const {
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

std::string LazyJson::str() const {
  if (kind_ != Kind::String) return {};
  // Strips the two quotes, which validation guarantees.
  return decodeString(raw_.substr(1, raw_.size() - 2), doc_ != nullptr && doc_->keepBadUTF8);
}

std::string LazyJson::text() const {
  switch (kind_) {
    case Kind::Missing:
    case Kind::Null:
      return {};
    case Kind::String:
      return str();
    default:
      return std::string(raw_);
  }
}

std::string LazyJson::keyText(std::string_view rawKey) const {
  return decodeString(rawKey, doc_ != nullptr && doc_->keepBadUTF8);
}

size_t LazyJson::skipSpace(size_t i) const {
  while (i < raw_.size() && isSpace(raw_[i])) ++i;
  return i;
}

// Needs raw_[i] to be the first byte of a value, not white space. The string and bracket loops
// have no end check: they stop because validated text closes each string and container.
size_t LazyJson::skipValue(size_t i) const {
  char c = raw_[i];
  if (c == '"') {
    size_t j = i + 1;
    while (true) {
      // Control characters were ruled out by validation, so only quotes and backslashes are
      // searched for.
      j = findStringStop<false>(raw_, j);
      if (raw_[j] == '"') return j + 1;
      j += 2;  // a backslash and the character it escapes
    }
  }
  if (c == '{' || c == '[') {
    if (doc_) {
      // The index turns skipping a large container into one binary search. The scan below gives
      // the same answer by counting brackets when no index entry is found.
      if (const char* end = doc_->endOf(raw_.data() + i)) {
        return static_cast<size_t>(end - raw_.data());
      }
    }
    size_t depth = 0;
    size_t j = i;
    while (true) {
      char d = raw_[j];
      if (d == '"') {
        // Strings are skipped whole so that brackets inside them are not counted. This call goes
        // one level deep at most, as a string contains no further values.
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

LazyJson LazyJson::field(std::string_view name) const {
  LazyJson out;
  fields(&name, 1, &out);
  return out;
}

// `out` needs room for `count` views, up to 16; names beyond that are ignored and their slots left
// untouched. Every member is visited, since an exact key may follow a folded one.
void LazyJson::fields(const std::string_view* names, size_t count, LazyJson* out) const {
  // Per name: 0 nothing yet, 1 a key equal but for letter case, 2 the exact key.
  constexpr size_t kMax = 16;
  unsigned char found[kMax] = {};
  count = std::min(count, kMax);
  for (size_t n = 0; n < count; ++n) out[n] = LazyJson();
  forEachMember([&](std::string_view rawKey, const LazyJson& value) {
    for (size_t n = 0; n < count; ++n) {
      if (found[n] == 2) continue;
      // For {"NAME":1,"name":2} and the name "name", the first member is taken as a folded match
      // and the second replaces it as the exact one. After that the slot is closed, so among
      // duplicate exact keys the first wins.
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

LazyJson LazyJson::member(std::string_view name) const {
  if (kind_ != Kind::Object) return {};
  size_t i = 1;
  while (true) {
    i = skipSpace(i);
    if (raw_[i] == '}') return {};
    size_t keyEnd = skipValue(i);
    // `i` is at the opening quote and keyEnd just past the closing one, so two is taken off the
    // length: for "ab" at 1, keyEnd is 5 and the key has 2 characters.
    std::string_view key = raw_.substr(i + 1, keyEnd - i - 2);
    i = skipSpace(skipSpace(keyEnd) + 1);  // past ':'
    size_t end = skipValue(i);
    // Returns at the first exact match, so later members are not walked and a later duplicate is
    // not seen.
    if (keyMatches(key, name, true)) return LazyJson(raw_.substr(i, end - i), doc_);
    i = skipSpace(end);
    if (raw_[i] == ',') ++i;
  }
}

LazyJson LazyJson::at(std::string_view path) const {
  LazyJson v = *this;
  while (!v.missing()) {
    size_t dot = path.find('.');
    // For "a.b" this looks up "a", then "b" inside it. Without a dot the whole remaining path is
    // the name. A key that itself contains a dot cannot be reached this way.
    v = v.member(path.substr(0, dot));
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return v;
}

Error jsonTypeError(const LazyJson& value, std::string_view name, std::string_view want) {
  return Error("json: cannot unmarshal " + std::string(value.typeName()) + " into field " +
               std::string(name) + " of type " + std::string(want));
}

Result<LazyJson> memberOf(const LazyJson& obj, std::string_view name, LazyJson::Kind kind) {
  LazyJson v = obj.field(name);
  // Null is turned into a Missing view, so callers have one absent case to test; the view is empty
  // and no error is raised.
  if (v.absent()) return LazyJson();
  if (v.kind() != kind) {
    return jsonTypeError(v, name,
                         kind == LazyJson::Kind::Object  ? "object"
                         : kind == LazyJson::Kind::Array ? "array"
                                                         : "string");
  }
  return v;
}

Status readJsonString(const LazyJson& obj, std::string_view name, std::string& out) {
  LazyJson v = obj.field(name);
  // Success without touching `out`: a missing or null member leaves whatever the caller had put
  // there. A member of the wrong kind leaves it unchanged too.
  if (v.absent()) return {};
  if (!v.isString()) return jsonTypeError(v, name, "string");
  out = v.str();
  return {};
}

}  // namespace tingchao
