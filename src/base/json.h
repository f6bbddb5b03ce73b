// JSON helpers over nlohmann::json.
//
// Records cross files and the bridge as objects whose keys are read without
// regard to letter case (an exact match wins) and written with their exact
// names in declaration order, hence ordered_json. Text from the network may
// hold bad UTF-8: dumpJson replaces it instead of throwing.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tingchao {

using Json = nlohmann::ordered_json;

// Compact (indent < 0) or indented text; never throws.
std::string dumpJson(const Json& value, int indent = -1);

// Parses one JSON document. Nesting deeper than `maxDepth` is refused up front
// so hostile input cannot exhaust the stack of later recursive walks.
Result<Json> parseJson(std::string_view text, size_t maxDepth = 512);

// Reads one JSON value that starts at `pos` (after optional white space) and
// ignores whatever text follows it. On success `end` is the offset just past
// the value.
Result<Json> parseJsonPrefix(std::string_view text, size_t pos, size_t* end = nullptr,
                             size_t maxDepth = 512);

// The member of `obj` named `name`: the exact key if present, else the first
// key equal to it without regard to ASCII letter case. Null if none or if
// `obj` is not an object.
const Json* findField(const Json& obj, std::string_view name);

// A streaming JSON writer for hot paths (the state snapshot is written many
// times a second): no document tree, text appended straight to a string.
// Invalid UTF-8 in strings is replaced by U+FFFD, as dumpJson does. With
// indent > 0 the output is laid out like dumpJson(value, indent).
class JsonWriter {
 public:
  // `reserve`: bytes to set aside up front (a caller that writes the same
  // kind of document repeatedly can pass the last size).
  explicit JsonWriter(int indent = -1, size_t reserve = 0) : indent_(indent) {
    out_.resize(reserve);
  }

  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }
  JsonWriter& key(std::string_view k);
  // A key given as a string literal is one of the program's own names, which
  // need no escaping: it is copied as it is.
  template <size_t N>
  JsonWriter& key(const char (&k)[N]) {
    beforeValue();
    put('"');
    put(std::string_view(k, N - 1));
    put(indent_ > 0 ? "\": " : "\":");
    afterKey_ = true;
    return *this;
  }
  JsonWriter& value(std::string_view v);
  JsonWriter& value(const char* v) { return value(std::string_view(v)); }
  JsonWriter& value(const std::string& v) { return value(std::string_view(v)); }
  JsonWriter& value(bool v);
  JsonWriter& value(int64_t v);
  JsonWriter& value(int v) { return value(static_cast<int64_t>(v)); }
  JsonWriter& null();
  // A value given as JSON text, copied as is.
  JsonWriter& raw(std::string_view json);

  const std::string& str() const {
    out_.resize(len_);
    return out_;
  }
  std::string take() {
    out_.resize(len_);
    len_ = 0;
    return std::move(out_);
  }

 private:
  JsonWriter& open(char c);
  JsonWriter& close(char c);
  void beforeValue();
  void newline();
  void string(std::string_view s);

  // The text is out_[0, len_); the rest of out_ is room set aside, so that
  // appending is a copy and a length, not a call into the string.
  void grow(size_t n);
  void put(char c) {
    if (len_ == out_.size()) [[unlikely]]
      grow(1);
    out_[len_++] = c;
  }
  void put(std::string_view s) {
    if (out_.size() - len_ < s.size()) [[unlikely]]
      grow(s.size());
    std::memcpy(out_.data() + len_, s.data(), s.size());
    len_ += s.size();
  }

  mutable std::string out_;
  size_t len_ = 0;
  int indent_;
  // Containers open, and whether the innermost one has members yet.
  size_t depth_ = 0;
  bool hasMembers_ = false;
  bool afterKey_ = false;
};

// A value already written as JSON text (a method's result that the Bridge
// passes on as it is).
struct JsonText {
  std::string text;
};

// Appends `s` as a JSON string literal (quotes included).
void appendJsonString(std::string& out, std::string_view s);

// Field readers for records. A missing or null member leaves `out` as it is;
// a member of the wrong type is an error naming the field.
Status readField(const Json& obj, std::string_view name, std::string& out);
Status readField(const Json& obj, std::string_view name, bool& out);
Status readField(const Json& obj, std::string_view name, int64_t& out);

// Reads a record: `T` provides `Status fromJson(const Json&, T&)`.
template <class T>
Status readList(const Json& value, std::string_view what, std::vector<T>& out) {
  if (value.is_null()) return {};
  if (!value.is_array())
    return Error("json: cannot unmarshal " + std::string(value.type_name()) + " into " +
                 std::string(what) + " of type array");
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& v : value) {
    T item{};
    if (auto s = fromJson(v, item); !s) return s;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

}  // namespace tingchao
