#include "base/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include "base/utf8.h"

#include "base/text.h"

namespace tingchao {

std::string dumpJson(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";
  }
}

namespace {

// Depth of the deepest nesting in `text` from `pos` on, stopping early once
// `limit` is passed. Strings are skipped so brackets inside them do not count.
bool depthWithin(std::string_view text, size_t pos, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = pos; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth == 0) return true;
        if (--depth == 0) return true;  // the first value is complete
        break;
      default:
        break;
    }
  }
  return true;
}

std::string cleanParseMessage(const std::exception& e) {
  std::string msg = e.what();
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!msg.empty() && msg.front() == '[') {
    auto close = msg.find("] ");
    if (close != std::string::npos) msg = msg.substr(close + 2);
  }
  return msg;
}

}  // namespace

Result<Json> parseJson(std::string_view text, size_t maxDepth) {
  if (!depthWithin(text, 0, maxDepth)) return Error("json: nesting too deep");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Error(cleanParseMessage(e));
  }
}

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Offset just past the JSON value that starts at `i`, found by a flat scan
// (strings and nesting only; the parser validates the rest), or npos when the
// text ends first.
size_t valueEnd(std::string_view text, size_t i) {
  if (i >= text.size()) return std::string_view::npos;
  char first = text[i];
  if (first != '{' && first != '[' && first != '"') {
    while (i < text.size() && !isJsonSpace(text[i]) && text[i] != ',' && text[i] != ']' &&
           text[i] != '}' && text[i] != ';' && text[i] != ')') {
      ++i;
    }
    return i;
  }
  size_t depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0 || --depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

Result<Json> parseJsonPrefix(std::string_view text, size_t pos, size_t* end, size_t maxDepth) {
  while (pos < text.size() && isJsonSpace(text[pos])) ++pos;
  if (pos >= text.size()) return Error("unexpected end of JSON input");
  size_t stop = valueEnd(text, pos);
  if (stop == std::string_view::npos) return Error("unexpected end of JSON input");
  auto parsed = parseJson(text.substr(pos, stop - pos), maxDepth);
  if (parsed && end) *end = stop;
  return parsed;
}

namespace {
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();
// The length of the longest start of `s` that a JSON string holds as it is:
// printable ASCII other than quote and backslash, and valid UTF-8. Eight
// ASCII bytes are checked at a time; a word that may hold anything else
// (the test errs only that way) is taken byte by byte.
size_t plainJsonPrefix(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto hasZeroByte = [](uint64_t x) { return (x - kOnes) & ~x; };
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      uint64_t special = w | ((w - kOnes * 0x20) & ~w) | hasZeroByte(w ^ (kOnes * '"')) |
                         hasZeroByte(w ^ (kOnes * '\\'));
      if (special & kHigh) break;
      i += 8;
    }
    if (i >= n) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (kPlainByte[c]) {
      ++i;
    } else if (size_t len = c >= 0x80 ? utf8SequenceLength(s, i) : 0) {
      i += len;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0, run = 0;  // s[run, i) is copied unchanged
  while (i < s.size()) {
    // Bytes copied as they are: printable ASCII other than quote and
    // backslash. Skipping them by table keeps the common case tight.
    while (i < s.size() && kPlainByte[static_cast<unsigned char>(s[i])]) ++i;
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (size_t len = utf8SequenceLength(s, i)) {
        i += len;
        continue;
      }
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += "\xEF\xBF\xBD";  // invalid UTF-8 byte
        }
    }
    run = ++i;
  }
  out.append(s.data() + run, i - run);
  out += '"';
}

void JsonWriter::grow(size_t n) { out_.resize(std::max({out_.size() * 2, len_ + n, size_t{256}})); }

void JsonWriter::string(std::string_view s) {
  put('"');
  size_t plain = plainJsonPrefix(s);
  put(s.substr(0, plain));
  if (plain < s.size()) {
    // Something to escape or replace: the general routine, on the text so far.
    out_.resize(len_);
    appendJsonString(out_, s.substr(plain));
    out_.pop_back();  // its opening quote is already out; drop its closing one
    out_.erase(len_, 1);
    len_ = out_.size();
  }
  put('"');
}

void JsonWriter::newline() {
  if (indent_ <= 0) return;
  put('\n');
  for (size_t i = depth_ * static_cast<size_t>(indent_); i > 0; --i) put(' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (hasMembers_) put(',');
  hasMembers_ = true;
  newline();
}

JsonWriter& JsonWriter::open(char c) {
  beforeValue();
  put(c);
  ++depth_;
  hasMembers_ = false;
  return *this;
}

JsonWriter& JsonWriter::close(char c) {
  bool had = depth_ > 0 && hasMembers_;
  if (depth_ > 0) --depth_;
  if (had) newline();
  // The container just closed is a member of the one around it.
  hasMembers_ = depth_ > 0;
  put(c);
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  beforeValue();
  string(k);
  put(indent_ > 0 ? ": " : ":");
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view v) {
  beforeValue();
  string(v);
  return *this;
}

JsonWriter& JsonWriter::value(bool v) {
  beforeValue();
  put(v ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::value(int64_t v) {
  beforeValue();
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  put(std::string_view(digits, static_cast<size_t>(end - digits)));
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  put("null");
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  beforeValue();
  put(json);
  return *this;
}

const Json* findField(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const Json* folded = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == name) return &it.value();
    if (!folded && equalFoldASCII(it.key(), name)) folded = &it.value();
  }
  return folded;
}

namespace {
Error typeError(const Json& v, std::string_view name, const char* want) {
  return Error("json: cannot unmarshal " + std::string(v.type_name()) + " into field " +
               std::string(name) + " of type " + want);
}
}  // namespace

Status readField(const Json& obj, std::string_view name, std::string& out) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return typeError(*v, name, "string");
  out = v->get<std::string>();
  return {};
}

Status readField(const Json& obj, std::string_view name, bool& out) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return typeError(*v, name, "bool");
  out = v->get<bool>();
  return {};
}

Status readField(const Json& obj, std::string_view name, int64_t& out) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return {};
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return typeError(*v, name, "int64");
    out = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_float()) {
    // Whole numbers in int64's range only: casting a double outside it is
    // undefined. 2^63 itself is out of range, -2^63 is in.
    constexpr double kLimit = 9223372036854775808.0;
    double d = v->get<double>();
    if (d >= -kLimit && d < kLimit && d == static_cast<double>(static_cast<int64_t>(d))) {
      out = static_cast<int64_t>(d);
      return {};
    }
  }
  return typeError(*v, name, "int64");
}

}  // namespace tingchao
