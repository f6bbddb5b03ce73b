// Two JSON readers serve the program. The tree reader (base/json.h) is for
// small documents the program owns: its settings, the bridge's arguments.
// This lazy reader is for large or hostile documents from outside: the store's
// pages (megabytes of embedded page data, of which the scrapers read a small
// part) and its pickup answers. The text is validated in one pass, then
// walked in place without building a tree: values nobody asks for are only
// skipped.
//
// Accepted is standard JSON, except that bytes which are not valid UTF-8 are
// tolerated inside strings. Validation does not recurse, so nesting costs
// heap, never stack; by default nesting deeper than 512 levels is refused.
// Texts of 4 GiB or more are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tingchao {

struct LazyJsonDoc;

struct LazyJsonOptions {
  // Deeper nesting is refused.
  size_t maxDepth = 512;
  // How text decoded from a string treats bytes that are not UTF-8: each
  // replaced by U+FFFD (the default), or kept as they are.
  bool keepBadUTF8 = false;
};

// A view of one JSON value inside validated text. Views are cheap to copy.
// The view that parse() returns owns an index of where each array and object
// ends, so walking past a value costs nothing; views taken from it are valid
// as long as it and the text live.
class LazyJson {
 public:
  enum class Kind { Missing, Null, Bool, Number, String, Array, Object };

  using Options = LazyJsonOptions;
  // Options::maxDepth that accepts any nesting.
  static constexpr size_t kAnyDepth = SIZE_MAX;

  // A view of nothing: kind() is Missing.
  LazyJson() = default;

  // Validates the whole of `text` as one JSON value (white space around it
  // allowed).
  static Result<LazyJson> parse(std::string_view text, const Options& options = Options());
  // Validates the one JSON value that starts at `pos` after optional white
  // space; whatever follows it is ignored.
  static Result<LazyJson> parsePrefix(std::string_view text, size_t pos,
                                      const Options& options = Options());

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
  // The value as text: a string's text, a number's or a bool's JSON text,
  // nothing for null or missing, the JSON text of an array or object.
  std::string text() const;

  // The member called `name` of an object: the exact key if present, else the
  // first key equal to it without regard to ASCII letter case. Missing when
  // none or when this is not an object.
  LazyJson field(std::string_view name) const;
  // Several members in one pass: out[i] receives the member for names[i],
  // chosen as field() does. At most 16 names.
  void fields(const std::string_view* names, size_t count, LazyJson* out) const;
  // The first member whose key is exactly `name`; missing when none or when
  // this is not an object.
  LazyJson member(std::string_view name) const;
  // The value at a dotted path of exact member names ("body.content.stores"),
  // missing when a step is absent or not an object.
  LazyJson at(std::string_view path) const;

  // Calls fn(LazyJson item) for each element of an array, in order.
  template <class F>
  void forEachItem(F&& fn) const {
    if (kind_ != Kind::Array) return;
    size_t i = 1;
    while (true) {
      i = skipSpace(i);
      if (raw_[i] == ']') return;
      size_t end = skipValue(i);
      fn(LazyJson(raw_.substr(i, end - i), doc_));
      i = skipSpace(end);
      if (raw_[i] == ',') ++i;
    }
  }

  // The value as a list: calls fn(LazyJson item) for each element of an
  // array, never for null or missing, and once for any other value. Returns
  // the number of calls.
  template <class F>
  size_t forEachInList(F&& fn) const {
    if (absent()) return 0;
    if (kind_ != Kind::Array) {
      fn(*this);
      return 1;
    }
    size_t count = 0;
    forEachItem([&](const LazyJson& item) {
      ++count;
      fn(item);
    });
    return count;
  }

  // Calls fn(std::string_view rawKey, LazyJson value) for each member of an
  // object, in order. rawKey is the key as written between its quotes;
  // keyText() gives its text.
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
      fn(key, LazyJson(raw_.substr(i, end - i), doc_));
      i = skipSpace(end);
      if (raw_[i] == ',') ++i;
    }
  }

  // The text of a key as passed to forEachMember, decoded as str() decodes.
  std::string keyText(std::string_view rawKey) const;

 private:
  LazyJson(std::string_view raw, const LazyJsonDoc* doc);
  size_t skipSpace(size_t i) const;
  // Offset just past the value starting at raw_[i]; the text is valid.
  size_t skipValue(size_t i) const;

  std::string_view raw_;
  Kind kind_ = Kind::Missing;
  const LazyJsonDoc* doc_ = nullptr;
  std::shared_ptr<const LazyJsonDoc> owner_;  // set in the view parse() returns
};

// "json: cannot unmarshal <kind> into field <name> of type <want>", the
// message of a member of the wrong type.
Error jsonTypeError(const LazyJson& value, std::string_view name, std::string_view want);

// The member `name` of `obj` (chosen as field() does) when it is of `kind`; a
// missing or null member gives a Missing view; another kind is an error
// naming the member.
Result<LazyJson> memberOf(const LazyJson& obj, std::string_view name, LazyJson::Kind kind);

// Reads a text member (chosen as field() does): missing or null leaves `out`
// empty; another kind is an error naming the member.
Status readJsonString(const LazyJson& obj, std::string_view name, std::string& out);

}  // namespace tingchao
