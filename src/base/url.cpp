#include "base/url.h"

#include <curl/curl.h>

#include <memory>

#include "base/text.h"

namespace tingchao {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string escape(std::string_view s, bool spaceAsPlus) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string queryEscape(std::string_view s) { return escape(s, true); }
std::string pathEscape(std::string_view s) { return escape(s, false); }

Result<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size())
        return Error("invalid URL escape \"" + std::string(s.substr(i)) + "\"");
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0)
        return Error("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Result<Url> parseUrl(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Error("parse \"" + std::string(text) + "\": " + std::string(why));
  };
  // libcurl reads C strings: an embedded NUL would cut the address short.
  if (text.find('\0') != std::string_view::npos) return fail("invalid control character in URL");
  // Every %-escape must be complete; libcurl passes broken ones through.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
      return fail("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
    }
  }
  // "https:///x" has an empty host; libcurl would skip the third slash and
  // take "x" as the host.
  if (size_t sep = text.find("://"); sep != std::string_view::npos) {
    std::string_view rest = text.substr(sep + 3);
    if (rest.empty() || rest.front() == '/' || rest.front() == '\\') return fail("missing host");
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return fail("out of memory");
  const std::string copy(text);
  // Any scheme parses (callers decide which they accept); the path is kept
  // as written.
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));

  auto part = [&](CURLUPart which, std::string& out) -> bool {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK) return false;
    out = value ? value : "";
    curl_free(value);
    return true;
  };
  Url u;
  if (!part(CURLUPART_SCHEME, u.scheme)) return fail("missing protocol scheme");
  u.scheme = toLowerASCII(u.scheme);
  // A scheme begins with a letter; libcurl takes a leading digit too.
  if (u.scheme.empty() || u.scheme[0] < 'a' || u.scheme[0] > 'z') return fail("invalid scheme");
  std::string user, password;
  const bool hasUserName = part(CURLUPART_USER, user);
  const bool hasPassword = part(CURLUPART_PASSWORD, password);
  std::string options;
  const bool hasOptions = part(CURLUPART_OPTIONS, options);
  u.hasUser = hasUserName || hasPassword || hasOptions;
  if (u.hasUser) {
    u.user = user;
    if (hasOptions) u.user += ";" + options;
    if (hasPassword) u.user += ":" + password;
  }
  part(CURLUPART_HOST, u.host);
  part(CURLUPART_PORT, u.port);
  part(CURLUPART_PATH, u.path);
  part(CURLUPART_QUERY, u.rawQuery);
  part(CURLUPART_FRAGMENT, u.fragment);
  // libcurl reports "/" for an address written without a path.
  if (u.path == "/") {
    const std::string_view afterScheme = text.substr(text.find(':') + 1);
    const std::string_view beforeQuery = afterScheme.substr(0, afterScheme.find_first_of("?#"));
    const size_t authorityStart = startsWith(beforeQuery, "//") ? 2 : 0;
    if (beforeQuery.find('/', authorityStart) == std::string_view::npos) u.path.clear();
  }
  return u;
}

std::string Url::toString() const {
  std::string out = scheme + ":";
  if (!host.empty() || hasUser || !port.empty()) {
    out += "//";
    if (hasUser) out += user + "@";
    out += host;
    if (!port.empty()) out += ":" + port;
  }
  out += path;
  if (!rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

QueryValues parseQuery(std::string_view raw) {
  QueryValues values;
  for (const std::string& pair : splitString(raw, '&')) {
    if (pair.empty() || pair.find(';') != std::string::npos) continue;
    auto eq = pair.find('=');
    std::string_view k = std::string_view(pair).substr(0, eq);
    std::string_view v =
        eq == std::string::npos ? std::string_view() : std::string_view(pair).substr(eq + 1);
    auto key = queryUnescape(k);
    auto value = queryUnescape(v);
    if (!key || !value) continue;
    values[*key].push_back(*value);
  }
  return values;
}

std::string encodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += queryEscape(key);
      out += '=';
      out += queryEscape(v);
    }
  }
  return out;
}

}  // namespace tingchao
