// HTTP client over libcurl.
//
// One HttpClient is one session with its own settings, its own in-memory
// cookie jar (when enabled) and its own connection cache, so consecutive
// requests to one host reuse a connection. Requests on one client run one at
// a time (calls are serialised); use separate clients for parallel traffic.
// Transfers run on a multi handle: cancelling the request's Context wakes the
// transfer at once, also while the server sends nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace tingchao {

// The body (or a declared Content-Length) passed the client's limit.
inline constexpr ErrorKind errBodyTooLarge{"response body too large"};
// The request's time-out ran out.
inline constexpr ErrorKind errTimeout{"request timed out"};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent in this order
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string reason;   // reason phrase of the status line ("OK"); may be empty
  HttpHeaders headers;  // of the final response
  std::string body;
  std::string finalUrl;                   // after redirects (the request URL when none)
  std::optional<int64_t> declaredLength;  // Content-Length, when given

  // First header of that name, compared without regard to case; "" if none.
  std::string header(std::string_view name) const;
  // "200 OK": the status code and its reason phrase (the standard phrase
  // when the server sent none, as over HTTP/2).
  std::string statusLine() const;
};

struct HttpClientOptions {
  // Limit for the whole request: connect, redirects, headers and body.
  // Zero means none.
  Duration timeout{0};
  // Follow redirects (up to 10); when false a redirect answer is returned
  // as the response itself.
  bool followRedirects = true;
  // Keep cookies in memory for this client.
  bool cookies = false;
  // Largest accepted body; 0 means no limit. A larger declared length or
  // body fails with errBodyTooLarge.
  size_t maxBodyBytes = 0;
  // Extra CA bundle to trust (tests only; production uses the system store).
  std::string caFile;
};

// Streaming hooks for large downloads. onHead runs once the final response's
// status and headers are in (after redirects), before any of its body; an
// error stops the transfer and is returned. onData receives the body in
// pieces. An error returned by either hook ends the transfer at once and is
// returned by send() unchanged, so a caller may stop early on purpose with an
// error kind of its own. Both run on the calling thread.
struct HttpStreamHandlers {
  std::function<Status(const HttpResponse& head)> onHead;
  std::function<Status(std::string_view chunk)> onData;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the whole answer. Transport errors read
  // "GET https://host/path: <curl's text>"; cancellation gives an error of
  // kind errCanceled (or errDeadlineExceeded), the time-out one of kind
  // errTimeout. Thread-safe (serialised per client).
  Result<HttpResponse> send(const Context& ctx, const HttpRequest& request);

  // As send(), but the body goes to handlers.onData and is not kept.
  Result<HttpResponse> send(const Context& ctx, const HttpRequest& request,
                            const HttpStreamHandlers& handlers);

  // Connections this client has opened so far (for tests of reuse and
  // benchmarks).
  int64_t connectionsOpened() const;

  const HttpClientOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tingchao
