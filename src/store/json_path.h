// Reading values out of a JSON text by dotted path, straight from the raw
// bytes. The pickup answers run to megabytes and only a few members matter,
// so nothing is built for the rest: valid() checks the whole text once, and
// the readers then walk the bytes, skipping what they do not need.
//
// The readers require text that valid() accepted (or a JsonValue taken from
// it); on other text they stay within bounds and return nothing useful.
// Nothing here recurses, so nesting depth costs heap, never stack.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tingchao::jsonpath {

enum class JsonType { Missing, Null, False, True, Number, String, Object, Array };

// One value inside a document: its raw text (empty when missing).
struct JsonValue {
  std::string_view raw;
  JsonType type() const;
  bool exists() const { return !raw.empty(); }
};

// True iff `text` is exactly one well-formed JSON value, white space around
// it allowed. Bytes inside strings are not checked for UTF-8 validity.
bool valid(std::string_view text);

// The whole document as a value.
JsonValue root(std::string_view text);

// The value at a dotted path of member names ("body.content.stores"), or a
// missing value when a step is absent or not an object. Names match exactly;
// the first member of a name wins.
JsonValue get(JsonValue from, std::string_view path);

// "As text": a string's characters (escapes decoded), a number's or
// true/false's JSON text, "" for null or missing, the raw text otherwise.
std::string text(JsonValue v);

// "As list": an array's elements, nothing for null or missing, and any other
// single value as a list of one. Returns the number of items visited.
size_t forEachInList(JsonValue v, const std::function<void(JsonValue)>& fn);

// Each member of an object, in document order, with its decoded name.
// Nothing for any other value.
void forEachMember(JsonValue v, const std::function<void(std::string_view name, JsonValue)>& fn);

}  // namespace tingchao::jsonpath
