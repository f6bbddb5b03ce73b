// A fast, read-only JSON reader for the documents embedded in the store's
// pages, which run to several megabytes of which the scrapers read a small
// part. The text is validated in one pass, then walked in place without
// building a tree: values the scrapers do not ask for are only skipped.
//
// Accepted is standard JSON, except that bytes which are not valid UTF-8 are
// tolerated inside strings; text decoded from such a string has each of them
// replaced by U+FFFD. Nesting deeper than 512 levels is refused.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tingchao {

struct PageJsonIndex;

// A view of one JSON value inside validated text. Views are cheap to copy.
// The view that parse() returns owns an index of where each array and object
// ends, so walking past a value costs nothing; views taken from it are valid
// as long as it and the text live.
class PageJson {
 public:
  enum class Kind { Missing, Null, Bool, Number, String, Array, Object };

  // A view of nothing: kind() is Missing.
  PageJson() = default;

  // Validates the whole of `text` as one JSON value (white space around it
  // allowed).
  static Result<PageJson> parse(std::string_view text);
  // Validates the one JSON value that starts at `pos` after optional white
  // space; whatever follows it is ignored.
  static Result<PageJson> parsePrefix(std::string_view text, size_t pos);

  Kind kind() const { return kind_; }
  bool missing() const { return kind_ == Kind::Missing; }
  // Missing or null.
  bool absent() const { return kind_ == Kind::Missing || kind_ == Kind::Null; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }
  // "string", "array", "object", "number", "bool", "null".
  const char* typeName() const;

  // The value's JSON text as written.
  std::string_view raw() const { return raw_; }
  // The text of a string value, escapes decoded; empty for other kinds.
  std::string str() const;

  // The member called `name` of an object: the exact key if present, else the
  // first key equal to it without regard to ASCII letter case. Missing when
  // none or when this is not an object.
  PageJson field(std::string_view name) const;
  // Several members in one pass: out[i] receives the member for names[i],
  // chosen as field() does.
  void fields(const std::string_view* names, size_t count, PageJson* out) const;

  // Calls fn(PageJson item) for each element of an array, in order.
  template <class F>
  void forEachItem(F&& fn) const {
    if (kind_ != Kind::Array) return;
    size_t i = 1;
    while (true) {
      i = skipSpace(i);
      if (raw_[i] == ']') return;
      size_t end = skipValue(i);
      fn(PageJson(raw_.substr(i, end - i), index_));
      i = skipSpace(end);
      if (raw_[i] == ',') ++i;
    }
  }

  // Calls fn(std::string_view rawKey, PageJson value) for each member of an
  // object, in order. rawKey is the key as written between its quotes;
  // decodeKey() gives its text.
  template <class F>
  void forEachMember(F&& fn) const {
    if (kind_ != Kind::Object) return;
    size_t i = 1;
    while (true) {
      i = skipSpace(i);
      if (raw_[i] == '}') return;
      size_t keyEnd = skipValue(i);
      std::string_view key = raw_.substr(i + 1, keyEnd - i - 2);
      i = skipSpace(keyEnd) + 1;  // past ':'
      i = skipSpace(i);
      size_t end = skipValue(i);
      fn(key, PageJson(raw_.substr(i, end - i), index_));
      i = skipSpace(end);
      if (raw_[i] == ',') ++i;
    }
  }

  // The text of a key as passed to forEachMember.
  static std::string decodeKey(std::string_view rawKey);

 private:
  PageJson(std::string_view raw, const PageJsonIndex* index);
  size_t skipSpace(size_t i) const;
  // Offset just past the value starting at raw_[i]; the text is valid.
  size_t skipValue(size_t i) const;

  std::string_view raw_;
  Kind kind_ = Kind::Missing;
  const PageJsonIndex* index_ = nullptr;
  std::shared_ptr<const PageJsonIndex> owner_;  // set in the view parse() returns
};

// "json: cannot unmarshal <kind> into field <name> of type <want>", the
// message of a member of the wrong type.
Error pageJsonTypeError(const PageJson& value, std::string_view name, std::string_view want);

// The member `name` of `obj` when it is of `kind`; a missing or null member
// gives a Missing view; another kind is an error naming the member.
Result<PageJson> memberOf(const PageJson& obj, std::string_view name, PageJson::Kind kind);

// Reads a text member: missing or null leaves `out` empty; another kind is an
// error naming the member.
Status readPageString(const PageJson& obj, std::string_view name, std::string& out);

}  // namespace tingchao
