// Text helpers: message patterns, trimming, case folding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace tingchao {

namespace detail {
inline std::string toText(std::string_view s) { return std::string(s); }
inline std::string toText(const std::string& s) { return s; }
inline std::string toText(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string toText(const Error& e) { return e.message(); }
inline std::string toText(bool b) { return b ? "true" : "false"; }
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string toText(T v) {
  return std::to_string(v);
}
std::string toText(double v);
std::string formatPattern(std::string_view pattern, const std::vector<std::string>& args);
}  // namespace detail

// Counts the verbs of a message pattern: "%s", "%d", "%v" and "%w"; "%%" is
// a literal percent sign. `lastVerb` receives the last verb's letter (0 when
// there is none).
constexpr size_t patternVerbs(std::string_view pattern, char* lastVerb = nullptr) {
  size_t count = 0;
  char last = 0;
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    char verb = pattern[i + 1];
    if (verb == 's' || verb == 'd' || verb == 'v' || verb == 'w') {
      ++count;
      last = verb;
      ++i;
    } else if (verb == '%') {
      ++i;
    }
  }
  if (lastVerb) *lastVerb = last;
  return count;
}

namespace detail {
// Deliberately not constexpr: a pattern checked at compile time that reaches
// one of these fails to compile, and the compiler names the function.
void patternVerbsDoNotMatchArguments();
}  // namespace detail

// A message pattern whose verbs are counted at compile time: a literal with
// another number of verbs than the call has arguments does not compile.
// Patterns known only at run time go through runtimePattern().
template <size_t Args>
class Pattern {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval Pattern(const S& text) : text_(text) {  // NOLINT(google-explicit-constructor)
    if (patternVerbs(text_) != Args) detail::patternVerbsDoNotMatchArguments();
  }
  constexpr std::string_view text() const { return text_; }

 private:
  friend struct RuntimePattern;
  struct Unchecked {};
  constexpr Pattern(Unchecked, std::string_view text) : text_(text) {}
  std::string_view text_;
};

// The pattern of wrapf(): its last verb is "%w", which takes the cause's
// message, and the other verbs take the arguments in order; a pattern without
// "%w" leaves the cause's message out (its kind stays findable).
template <size_t Args>
class WrapPattern {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval WrapPattern(const S& text) : text_(text) {  // NOLINT(google-explicit-constructor)
    char last = 0;
    size_t verbs = patternVerbs(text_, &last);
    if (verbs != (last == 'w' ? Args + 1 : Args)) detail::patternVerbsDoNotMatchArguments();
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// A pattern that is not a literal (read from a table at run time): not
// checked; a verb without an argument stays as it stands.
struct RuntimePattern {
  std::string_view text;
  template <size_t Args>
  operator Pattern<Args>() const {  // NOLINT(google-explicit-constructor)
    return Pattern<Args>(typename Pattern<Args>::Unchecked{}, text);
  }
};
inline RuntimePattern runtimePattern(std::string_view text) { return {text}; }

// Fills a message pattern: each of "%s", "%d", "%v" and "%w" takes the next
// argument in its ordinary text form ("%w" takes an Error's message); "%%" is
// a literal percent sign.
template <class... Args>
std::string format(Pattern<sizeof...(Args)> pattern, const Args&... args) {
  return detail::formatPattern(pattern.text(), {detail::toText(args)...});
}

// format() whose result wraps `cause`: the new error's text fills "%w" with the
// cause's message and the cause's kind stays findable through is().
template <class... Args>
Error wrapf(WrapPattern<sizeof...(Args)> pattern, const Error& cause, const Args&... args) {
  return Error::wrap(
      detail::formatPattern(pattern.text(), {detail::toText(args)..., cause.message()}), cause);
}

std::string_view trimSpace(std::string_view s);
std::string toLowerASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);
bool containsFoldASCII(std::string_view haystack, std::string_view needle);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> splitString(std::string_view s, char sep);

}  // namespace tingchao
