// The inside of the push module: the split notification URL, the adapter
// interface every service implements, and the helpers they share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "push/push.h"

namespace tingchao::push {

// A notification URL split the way Apprise reads it. Every part is
// percent-decoded; a "+" stays a "+".
struct SplitUrl {
  std::string scheme;     // lower case
  std::string authority;  // everything between "//" and the first "/", decoded
  bool hasUser = false;
  std::string user;
  std::string password;
  std::string host;                                        // without port; IPv6 without brackets
  std::string port;                                        // digits or empty
  std::vector<std::string> path;                           // non-empty segments
  std::vector<std::pair<std::string, std::string>> query;  // in order
  // The first value of `key`, or nothing.
  std::optional<std::string> param(std::string_view key) const;
};

// Fails on text that is not scheme://... or holds white space or control
// characters (they would end up in request lines or mail headers).
Result<SplitUrl> splitUrl(std::string_view url);
// host[:port] of `u` for a URL, with brackets around IPv6.
std::string hostPort(const SplitUrl& u);
// Loopback, private-network and link-local hosts: IP literals of those
// ranges, "localhost" and names under ".localhost".
bool isPrivateHost(std::string_view host);

// One try of a delivery part.
struct Attempt {
  Status status;
  // Worth a second try within the limit (transport error, HTTP 429, 5xx).
  bool retry = false;
};

class PushAdapterBase {
 public:
  virtual ~PushAdapterBase() = default;
  // Requests of one delivery (one per Telegram chat, say); each runs on the
  // policy on its own, within the one limit.
  virtual size_t parts() const { return 1; }
  virtual Attempt attempt(const Context& ctx, size_t part, const PushMessage& m,
                          const PushEnv& env) const = 0;
  // Texts that must never appear in a reason: keys, tokens, passwords.
  std::vector<std::string> secrets;
};

// An adapter over HTTP: `build` forms part `part`'s request, `accept` reads a
// 2xx answer (services that answer 200 with an error code fail there).
struct HttpPush {
  std::function<HttpRequest(size_t part, const PushMessage& m, const PushEnv& env)> build;
  std::function<Status(const HttpResponse& r)> accept;
  size_t parts = 1;
};

// One HTTP try: no redirects, the context's deadline as the limit.
Attempt sendHttp(const Context& ctx, const HttpRequest& request, const PushEnv& env,
                 const std::function<Status(const HttpResponse&)>& accept);

// A reason for the log: every secret replaced by "***".
std::string redact(std::string text, const std::vector<std::string>& secrets);
// "ab…": the first two characters (whole UTF-8 sequences) of a secret; only
// "…" for a secret shorter than 6 bytes.
std::string masked(std::string_view secret);

std::string base64(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view message);
// A header value that may hold UTF-8: RFC 2047 "=?UTF-8?B?...?=" unless ASCII.
std::string encodedWord(std::string_view text);
// The message with the link on a second line, for services without a link
// field of their own.
std::string textWithLink(const PushMessage& m);

// ---- The adapters ----
// Each returns the adapter for a split URL of its scheme, with the channel's
// kind and label, or the reason the URL is refused.
struct Built {
  std::shared_ptr<const PushAdapterBase> adapter;
  std::string kind;
  std::string label;
};
Result<Built> ntfyAdapter(const SplitUrl& u);
Result<Built> telegramAdapter(const SplitUrl& u);
Result<Built> wecomAdapter(const SplitUrl& u);
Result<Built> dingtalkAdapter(const SplitUrl& u);
Result<Built> feishuAdapter(const SplitUrl& u);
Result<Built> serverchanAdapter(const SplitUrl& u);
Result<Built> jsonAdapter(const SplitUrl& u);
Result<Built> barkAdapter(const SplitUrl& u);
Result<Built> barkAddressAdapter(const std::string& httpsAddress);
Result<Built> emailAdapter(const SplitUrl& u);
Result<Built> appriseAdapter(const SplitUrl& u, const std::string& url);
// The hand-off command's path, when it is installed.
std::optional<std::string> findCommand(const std::string& command);

}  // namespace tingchao::push
