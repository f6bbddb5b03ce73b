// URL parsing and query encoding.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tingchao {

struct Url {
  std::string scheme;    // lower case
  std::string user;      // user information, empty if none
  bool hasUser = false;  // "@" present in the authority
  std::string host;      // without port, as written
  std::string port;      // empty if none
  std::string path;      // as written (escaped)
  std::string rawQuery;  // without "?"
  std::string fragment;

  // scheme://[user@]host[:port]path[?query][#fragment]
  std::string toString() const;
};

// Parses an absolute URL. Fails on text that is not one.
Result<Url> parseUrl(std::string_view text);

// Query-component escaping: space becomes "+", unreserved characters
// (A-Z a-z 0-9 - _ . ~) stay, everything else is %XX in upper-case hex.
std::string queryEscape(std::string_view s);
// Path-segment escaping: like queryEscape, but a space becomes %20.
std::string pathEscape(std::string_view s);
// Reverses queryEscape; invalid escapes are an error.
Result<std::string> queryUnescape(std::string_view s);

// Ordered query parameters: key -> values in order of appearance.
using QueryValues = std::map<std::string, std::vector<std::string>>;
// Parses "a=1&b=2"; malformed pairs are skipped.
QueryValues parseQuery(std::string_view rawQuery);
// "a=1&b=2" with keys in ascending order, values in order, both query-escaped.
std::string encodeQuery(const QueryValues& values);

}  // namespace tingchao
