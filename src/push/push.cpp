// Parsing of notification URLs, the delivery policy, and the helpers the
// adapters share.
#include "push/push.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <arpa/inet.h>

#include <cstring>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "push/adapter.h"

namespace tingchao {
namespace push {
namespace {

// Returns 0 to 15, or -1 for a character that is not a hex digit; unescape() relies on the
// negative value to refuse a bad escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding without "+" as space (Apprise keeps "+" in paths and
// marks extra headers with it).
Result<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: in "a%4" the "%" is at index 1 and 1 + 2 reaches the
    // size 3, so it is refused before s[i + 2] is read.
    if (i + 2 >= s.size()) return Error("推送地址含有无效的 % 转义");
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return Error("推送地址含有无效的 % 转义");
    const int c = hi * 16 + lo;
    // An escaped line break would still end a request or a mail header.
    if (c < 0x20 || c == 0x7f) return Error("推送地址不能含有空白或控制字符");
    out += static_cast<char>(c);
    // Skips the two digits; the loop's own ++i then steps over the "%".
    i += 2;
  }
  return out;
}

bool hasSpaceOrControl(std::string_view s) {
  // The unsigned type matters: where char is signed, the bytes of UTF-8 text are negative and
  // would pass for control characters, which would refuse Chinese topics.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

// The first match wins when a name is repeated, and names are compared with case. "?token=" yields
// an empty string, while a missing name yields nullopt.
std::optional<std::string> SplitUrl::param(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Cuts the raw text into its pieces first and decodes each piece afterwards, so an escaped "%40"
// or "%2F" becomes part of a value and does not act as a separator. It knows nothing of the single
// services: the adapters decide which pieces are required.
Result<SplitUrl> splitUrl(std::string_view url) {
  if (hasSpaceOrControl(url)) return Error("推送地址不能含有空白或控制字符");
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return Error("推送地址应为 服务://… 的形式（例如 ntfys://ntfy.sh/主题）");
  }
  SplitUrl u;
  // Lower case here is what lets adapterFor() and the adapters compare schemes with plain ==.
  u.scheme = toLowerASCII(url.substr(0, sep));
  for (char c : u.scheme) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
      return Error("推送地址的服务名无效");
    }
  }
  std::string_view rest = url.substr(sep + 3);
  // The fragment goes first, so a "?" behind the "#" does not start a query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view rawQuery;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    rawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  auto decodedAuthority = unescape(authority);
  if (!decodedAuthority) return decodedAuthority.error();
  // Kept whole, with user part and port, for services whose key fills this place and may itself
  // contain a colon.
  u.authority = *decodedAuthority;
  std::string_view hostPart = authority;
  // The last "@" ends the user part and the first colon inside it ends the user name.
  // "user:p@s:s@host" gives user "user", password "p@s:s" and host "host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.hasUser = true;
    std::string_view info = authority.substr(0, at);
    hostPart = authority.substr(at + 1);
    size_t colon = info.find(':');
    auto user = unescape(info.substr(0, colon));
    if (!user) return user.error();
    u.user = *user;
    if (colon != std::string_view::npos) {
      auto pass = unescape(info.substr(colon + 1));
      if (!pass) return pass.error();
      u.password = *pass;
    }
  }
  std::string_view portPart;
  // An IPv6 address has colons of its own, so it stands in brackets and only a colon after the "]"
  // starts a port. The brackets are removed here and put back by hostPort().
  if (!hostPart.empty() && hostPart.front() == '[') {
    size_t close = hostPart.find(']');
    if (close == std::string_view::npos) return Error("推送地址的主机无效");
    u.host = std::string(hostPart.substr(1, close - 1));
    std::string_view after = hostPart.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("推送地址的主机无效");
      portPart = after.substr(1);
    }
  } else {
    size_t colon = hostPart.rfind(':');
    std::string_view h = hostPart.substr(0, colon);
    auto host = unescape(h);
    if (!host) return host.error();
    u.host = *host;
    if (colon != std::string_view::npos) portPart = hostPart.substr(colon + 1);
  }
  // Not every scheme has a host (tgram://token:with:colons/...): a port that
  // is not a number is left for the adapter to refuse.
  bool digits = !portPart.empty();
  for (char c : portPart) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  // "123:abc" has a port part that is not numeric, so the host becomes the full "123:abc" again.
  // "host:" has an empty port part and leaves just "host" with no port.
  if (digits) {
    u.port = std::string(portPart);
  } else if (!portPart.empty()) {
    u.host = std::string(hostPart);
  }
  for (const std::string& seg : splitString(path, '/')) {
    // Empty segments are dropped, so "/a//b/" yields "a" and "b".
    if (seg.empty()) continue;
    auto s = unescape(seg);
    if (!s) return s.error();
    u.path.push_back(*s);
  }
  for (const std::string& pair : splitString(rawQuery, '&')) {
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto k = unescape(std::string_view(pair).substr(0, eq));
    // A name without "=" gets an empty value; only the first "=" separates, so "k=a=b" gives the
    // value "a=b".
    auto v = unescape(eq == std::string::npos ? std::string_view()
                                              : std::string_view(pair).substr(eq + 1));
    if (!k) return k.error();
    if (!v) return v.error();
    u.query.emplace_back(*k, *v);
  }
  return u;
}

// Inverse of the host parsing in splitUrl(): host "::1" with port "80" gives "[::1]:80".
std::string hostPort(const SplitUrl& u) {
  std::string h = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  return u.port.empty() ? h : h + ":" + u.port;
}

// Judges the written name only, with no DNS lookup: a name other than localhost counts as public
// even if it resolves to a local address.
bool isPrivateHost(std::string_view host) {
  std::string h = toLowerASCII(host);
  if (h == "localhost" || endsWith(h, ".localhost")) return true;
  unsigned char a4[4];
  if (inet_pton(AF_INET, h.c_str(), a4) == 1) {
    // Loopback, 10/8, 172.16/12, 192.168/16 and link-local 169.254/16. The mask keeps the upper
    // four bits: 172.20 gives 20 & 0xf0 = 16 and matches, 172.32 gives 32 and does not.
    return a4[0] == 127 || a4[0] == 10 || (a4[0] == 172 && (a4[1] & 0xf0) == 16) ||
           (a4[0] == 192 && a4[1] == 168) || (a4[0] == 169 && a4[1] == 254);
  }
  unsigned char a6[16];
  if (inet_pton(AF_INET6, h.c_str(), a6) == 1) {
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // ::1, the unique local range fc00::/7 (first byte fc or fd) and link-local fe80::/10, where
    // only the top two bits of the second byte count.
    return std::memcmp(a6, loopback, 16) == 0 || (a6[0] & 0xfe) == 0xfc ||
           (a6[0] == 0xfe && (a6[1] & 0xc0) == 0x80);
  }
  return false;
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    // Shorter texts would cut up ordinary words of the reason.
    if (s.size() < 4) continue;
    // The search resumes behind the three inserted stars, so replaced text is not scanned again
    // and the loop ends even for a secret made of stars.
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) {
      text.replace(at, s.size(), "***");
    }
  }
  return text;
}

std::string masked(std::string_view secret) {
  // Two characters of a short secret would give too much of it away.
  if (secret.size() < 6) return "…";
  size_t end = 0;
  // Counts characters, not bytes: the inner loop takes in UTF-8 continuation bytes (10xxxxxx) so
  // that the cut does not split a character. "mytopic" becomes "my…".
  for (int chars = 0; chars < 2 && end < secret.size(); ++chars) {
    ++end;
    while (end < secret.size() && (static_cast<unsigned char>(secret[end]) & 0xc0) == 0x80) ++end;
  }
  return std::string(secret.substr(0, end)) + "…";
}

std::string base64(std::string_view data) {
  // Four characters for every three bytes begun, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. Two bytes need 4 + 1 = 5; the resize below then cuts the NUL off.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Returns the 32 raw bytes of the digest, not hex text; the signing adapters pass them through
// base64().
std::string hmacSha256(std::string_view key, std::string_view message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  return std::string(reinterpret_cast<const char*>(mac), len);
}

// Pure ASCII is returned unchanged; other text becomes a single RFC 2047 encoded word in base64.
std::string encodedWord(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return std::string(text);
  return "=?UTF-8?B?" + base64(text) + "?=";
}

std::string textWithLink(const PushMessage& m) {
  return m.link.empty() ? m.body : m.body + "\n" + m.link;
}

// Makes one try and classifies it; the second member of Attempt says whether another try makes
// sense. Transport errors, 429 and 5xx do; other statuses and a refusal found by `accept` do not,
// since the service has already given its answer.
Attempt sendHttp(const Context& ctx, const HttpRequest& request, const PushEnv& env,
                 const std::function<Status(const HttpResponse&)>& accept) {
  HttpClientOptions options;
  // A redirect therefore comes back as its own status and is reported as, for example, "HTTP 302".
  options.followRedirects = false;
  options.caFile = env.caFile;
  options.maxBodyBytes = 64 * 1024;
  HttpClient client(options);
  auto answer = client.send(ctx, request);
  if (!answer) {
    // The context's own error is passed on unwrapped, because send() recognizes a timeout by the
    // kind of the error and not by its text.
    if (ctx.done()) return {*ctx.err(), false};
    // The client's text starts with the method and the URL, which holds the
    // channel's key: only curl's own words after it are kept.
    std::string text = answer.error().message();
    std::string prefix = request.method + " " + request.url + ": ";
    if (startsWith(text, prefix)) text = text.substr(prefix.size());
    return {Error("网络错误：" + text), true};
  }
  if (answer->status < 200 || answer->status > 299) {
    return {Error(format("HTTP %d", answer->status)),
            answer->status == 429 || answer->status >= 500};
  }
  if (accept) return {accept(*answer), false};
  return {};
}

}  // namespace push

using push::Built;
using push::SplitUrl;

// "p" and the first 6 digest bytes as hex, 13 characters in all. The id depends on each byte of
// the URL, so it has to be the trimmed text that parse() stores; changing the scheme would change
// the ids of channels already known.
std::string pushChannelId(std::string_view url) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(url.data()), url.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string id = "p";
  for (int i = 0; i < 6; ++i) {
    id += hex[digest[i] >> 4];
    id += hex[digest[i] & 15];
  }
  return id;
}

namespace {

// The adapter of the URL's scheme; schemes not built here go to apprise.
Result<Built> adapterFor(const SplitUrl& u, const std::string& url, const PushEnv& env,
                         bool requireApprise) {
  // Already in lower case from splitUrl().
  const std::string& s = u.scheme;
  if (s == "ntfy" || s == "ntfys") return push::ntfyAdapter(u);
  if (s == "tgram") return push::telegramAdapter(u);
  if (s == "wecombot") return push::wecomAdapter(u);
  if (s == "dingtalk") return push::dingtalkAdapter(u);
  if (s == "feishu") return push::feishuAdapter(u);
  if (s == "schan") return push::serverchanAdapter(u);
  if (s == "mailto" || s == "mailtos") return push::emailAdapter(u);
  if (s == "json" || s == "jsons") return push::jsonAdapter(u);
  if (s == "bark" || s == "barks") return push::barkAdapter(u);
  // The command is looked up only when the caller requires it, so a stored channel can still be
  // parsed and listed without it.
  if (requireApprise && !push::findCommand(env.appriseCommand)) {
    return Error("不支持的推送地址 " + s +
                 "://：本程序不直接支持该服务，安装 apprise 后可使用（Debian 软件包 apprise）");
  }
  return push::appriseAdapter(u, url);
}

}  // namespace

Result<PushChannel> PushChannel::parse(std::string_view text, const PushEnv& env,
                                       bool requireApprise) {
  std::string url(trimSpace(text));
  if (url.empty()) return Error("请输入推送地址");
  // Runs before the scheme is chosen, so addresses meant for apprise must pass the same syntax
  // checks.
  auto split = push::splitUrl(url);
  if (!split) return split.error();
  auto built = adapterFor(*split, url, env, requireApprise);
  if (!built) return built.error();
  PushChannel c;
  c.url_ = url;
  c.info_ = PushChannelInfo{pushChannelId(url), built->kind, built->label};
  c.adapter_ = std::move(built->adapter);
  return c;
}

Result<PushChannel> PushChannel::bark(std::string_view address) {
  auto built = push::barkAddressAdapter(std::string(trimSpace(address)));
  if (!built) return built.error();
  PushChannel c;
  c.url_ = std::string(trimSpace(address));
  // The id is fixed and not derived from the address, so it stays the same when the user enters
  // another Bark address.
  c.info_ = PushChannelInfo{"bark", "bark", "Bark"};
  c.adapter_ = std::move(built->adapter);
  return c;
}

// Runs the parts in order under one shared time limit, then turns the first failure into a reason
// fit for display. The limit covers all parts and retries together; a message to three chats may
// take up to six requests within it.
Status PushChannel::send(const Context& parent, const PushMessage& message,
                         const PushEnv& env) const {
  auto [ctx, cancel] = Context::withTimeout(parent, *env.clock, env.limit);
  Status outcome;
  for (size_t part = 0; part < adapter_->parts() && outcome.ok(); ++part) {
    push::Attempt a = adapter_->attempt(ctx, part, message, env);
    // At most one retry per part, and none once the time is up or the caller has cancelled.
    if (!a.status.ok() && a.retry && !ctx.done()) a = adapter_->attempt(ctx, part, message, env);
    outcome = a.status;
  }
  cancel();
  if (outcome.ok()) return {};
  // The parent is checked before the timeout: a cancelled caller must get errCanceled, whatever
  // error the interrupted request returned.
  if (parent.cancelled()) return Error(errCanceled, "已取消");
  if (is(outcome.error(), errDeadlineExceeded) || is(outcome.error(), errTimeout)) {
    return Error(format("超时（%d 秒内未完成）",
                        std::chrono::duration_cast<std::chrono::seconds>(env.limit).count()));
  }
  std::vector<std::string> secrets = adapter_->secrets;
  // The stored URL joins the adapter's own secrets, in case a reason quotes it in full.
  secrets.push_back(url_);
  return Error(push::redact(outcome.error().message(), secrets));
}

Result<std::string> barkPushURL(const std::string& address, const std::string& body,
                                const std::string& bagURL, const std::string& title) {
  auto url = parseUrl(address);
  if (!url || url->scheme != "https" || url->host.empty()) {
    return Error("Bark address is not an https URL");
  }
  QueryValues query = parseQuery(url->rawQuery);
  // Assignment replaces every earlier value of the name, so an address that already has "title=x"
  // does not end up with two titles.
  query["title"] = {title};
  query["body"] = {body};
  query["url"] = {bagURL};
  url->rawQuery = encodeQuery(query);
  return url->toString();
}

}  // namespace tingchao

namespace tingchao {

void writeJson(JsonWriter& w, const PushChannelInfo& c) {
  w.beginObject().key("id").value(c.id).key("kind").value(c.kind).key("label").value(c.label);
  w.endObject();
}

void writeJson(JsonWriter& w, const std::vector<PushChannelInfo>& list) {
  w.beginArray();
  for (const PushChannelInfo& c : list) writeJson(w, c);
  w.endArray();
}

}  // namespace tingchao
