#include "base/url.h"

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
  Url u;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return Error("parse \"" + std::string(text) + "\": missing protocol scheme");
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok)
      return Error("parse \"" + std::string(text) +
                   "\": first path segment in URL cannot contain colon");
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error("parse \"" + std::string(text) +
                   "\": net/url: invalid control character in URL");
    }
  }
  u.scheme = toLowerASCII(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (startsWith(rest, "//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.hasUser = true;
      u.user = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos)
        return Error("parse \"" + std::string(text) + "\": missing ']' in host");
      u.host = std::string(authority.substr(0, close + 1));
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return Error("parse \"" + std::string(text) + "\": invalid port");
        u.port = std::string(after.substr(1));
      }
    } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
      u.host = std::string(authority.substr(0, pc));
      u.port = std::string(authority.substr(pc + 1));
    } else {
      u.host = std::string(authority);
    }
    for (char c : u.port) {
      if (c < '0' || c > '9') {
        return Error("parse \"" + std::string(text) + "\": invalid port \":" + u.port +
                     "\" after host");
      }
    }
  }
  u.path = std::string(rest);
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
