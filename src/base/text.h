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

// Fills a message pattern: each of "%s", "%d", "%v" and "%w" takes the next
// argument in its ordinary text form ("%w" takes an Error's message); "%%" is
// a literal percent sign. Missing arguments leave the verb as it stands.
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  return detail::formatPattern(pattern, {detail::toText(args)...});
}

// format() whose result wraps `cause`: the new error's text fills "%w" with the
// cause's message and the cause's kind stays findable through is().
template <class... Args>
Error wrapf(std::string_view pattern, const Error& cause, const Args&... args) {
  return Error::wrap(detail::formatPattern(pattern, {detail::toText(args)..., cause.message()}),
                     cause);
}

std::string_view trimSpace(std::string_view s);
std::string toLowerASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);
bool containsFoldASCII(std::string_view haystack, std::string_view needle);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> splitString(std::string_view s, char sep);

}  // namespace tingchao
