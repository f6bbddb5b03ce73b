#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>

#include "base/sync.h"
#include "base/text.h"

namespace tingchao {
namespace {

// libcurl's global state is set up once per process, before the first handle.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kMaxRedirects = 10;
// Longest single wait of the transfer loop. A wake-up through
// curl_multi_wakeup ends any wait at once; this bound only matters for a
// deadline read from a clock that is not the system clock.
constexpr std::chrono::milliseconds kMaxPoll{1000};
constexpr std::chrono::milliseconds kForeignClockPoll{10};

std::string standardReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

bool isRedirectStatus(int status) { return status >= 300 && status < 400 && status != 304; }

// libcurl's idea of the transfer's current address, if it has one.
std::optional<std::string> effectiveUrl(CURL* easy) {
  char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) return url;
  return std::nullopt;
}

// A Content-Length value: a whole non-negative number and nothing else.
std::optional<int64_t> parseContentLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const HttpClientOptions* options = nullptr;
  const HttpStreamHandlers* handlers = nullptr;  // null: keep the body
  CURL* easy = nullptr;
  int redirectsSeen = 0;

  // The response whose headers are being read or whose body is arriving.
  HttpResponse current;
  bool inHeaders = false;
  bool isFinal = false;  // the current response is the one handed back
  size_t bodyBytes = 0;

  // Set when a callback stopped the transfer; returned as is.
  std::optional<Error> stopped;

  Error tooLarge(const std::string& what) const {
    return Error(errBodyTooLarge, what + " exceeds the limit of " +
                                      std::to_string(options->maxBodyBytes) + " bytes");
  }

  // A status line: a new response begins (a redirect hop, an interim 1xx,
  // or the final one).
  void beginResponse(std::string_view statusLine) {
    current = HttpResponse{};
    inHeaders = true;
    isFinal = false;
    bodyBytes = 0;
    auto sp = statusLine.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view rest = statusLine.substr(sp + 1);
    int code = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), code);
    current.status = code;
    auto sp2 = rest.find(' ');
    if (sp2 != std::string_view::npos) current.reason = std::string(trimSpace(rest.substr(sp2)));
  }

  // One "Name: value" line of the current response; a line without a colon
  // is dropped.
  void addHeader(std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    current.headers.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                                 std::string(trimSpace(line.substr(colon + 1))));
  }

  // The blank line: the current response's headers are complete. False
  // stops the transfer (with `stopped` set).
  bool endHeaders() {
    inHeaders = false;
    const int status = current.status;
    if (status >= 100 && status < 200) return true;  // interim: the real answer follows
    if (isFollowedRedirect()) {
      ++redirectsSeen;  // libcurl follows this one; its body is not ours
      return true;
    }
    isFinal = true;
    if (auto url = effectiveUrl(easy)) current.finalUrl = *url;
    current.declaredLength = parseContentLength(current.header("Content-Length"));
    return acceptHead();
  }

  // A redirect that libcurl goes on to follow.
  bool isFollowedRedirect() const {
    return options->followRedirects && isRedirectStatus(current.status) &&
           !current.header("Location").empty() && redirectsSeen < kMaxRedirects;
  }

  // The final response's head against the size limit and the onHead hook.
  bool acceptHead() {
    if (options->maxBodyBytes > 0 && current.declaredLength &&
        static_cast<uint64_t>(*current.declaredLength) > options->maxBodyBytes) {
      stopped = tooLarge("declared body length " + std::to_string(*current.declaredLength));
      return false;
    }
    if (handlers && handlers->onHead) {
      if (Status s = handlers->onHead(current); !s) {
        stopped = s.error();
        return false;
      }
    }
    return true;
  }
};

size_t onHeaderLine(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (startsWith(line, "HTTP/")) {
    t->beginResponse(line);
  } else if (!t->inHeaders) {
    // A trailer: not part of the response handed back.
  } else if (!line.empty()) {
    t->addHeader(line);
  } else if (!t->endHeaders()) {
    return 0;
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  if (!t->isFinal) return n;  // body of a redirect hop
  t->bodyBytes += n;
  if (t->options->maxBodyBytes > 0 && t->bodyBytes > t->options->maxBodyBytes) {
    t->stopped = t->tooLarge("response body");
    return 0;
  }
  if (t->handlers) {
    if (t->handlers->onData) {
      if (Status s = t->handlers->onData(std::string_view(data, n)); !s) {
        t->stopped = s.error();
        return 0;
      }
    }
  } else {
    t->current.body.append(data, n);
  }
  return n;
}

int64_t millisUntil(Clock& clock, SteadyTime when) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(when - clock.steadyNow()).count();
  return std::max<int64_t>(left, 0);
}

// How long one wait of the transfer loop may last: kMaxPoll, or less when the
// context's deadline comes sooner; a deadline on a clock other than the
// system's is looked at every kForeignClockPoll, since a wake-up cannot
// follow it.
int pollMillis(Clock* deadlineClock, const std::optional<SteadyTime>& deadline) {
  int64_t waitMs = kMaxPoll.count();
  if (deadline && deadlineClock) {
    waitMs = std::min(waitMs, millisUntil(*deadlineClock, *deadline));
    if (dynamic_cast<SystemClock*>(deadlineClock) == nullptr)
      waitMs = std::min<int64_t>(waitMs, kForeignClockPoll.count());
  }
  return static_cast<int>(waitMs);
}

// The settings shared by every request of one client.
void applySessionSettings(CURL* easy, const HttpClientOptions& options) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Name lookups run on a thread of libcurl's. Removing a transfer whose
  // lookup has not ended would otherwise wait for that thread (as long as the
  // name server stays silent); with this the thread is left to end on its
  // own and frees its own state, so a cancel or time-out returns at once.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (options.timeout > Duration::zero()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count();
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(ms, 1)));
  }
  // An empty file name turns on the in-memory cookie engine.
  if (options.cookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  if (!options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
}

// What differs per request: address, callback data, method and body. The
// handle keeps its settings between requests (see applySessionSettings);
// curl_easy_reset is avoided on purpose: it would drop the cookie jar's
// settings and leak libcurl's list of them.
void applyRequest(CURL* easy, const HttpRequest& request, Transfer* t, char* errorText) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
  // Undo a previous request's method and body first (setting POSTFIELDS
  // selects POST, so HTTPGET comes after it).
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    if (request.method != "POST") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
  }
}

// The request's header lines in libcurl's list; the caller frees it.
curl_slist* headerList(const HttpRequest& request) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  return curl_slist_append(list, "Expect:");
}

// Takes the pointers into one request's memory off the handle.
void clearRequest(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
}

// libcurl's error of a finished transfer: its error buffer's text when it
// wrote one, else the code's.
Error transferError(const std::string& what, CURLcode result, const char* errorText) {
  std::string text = errorText[0] ? std::string(errorText) : curl_easy_strerror(result);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (result == CURLE_OPERATION_TIMEDOUT) return Error(errTimeout, what + ": " + text);
  return Error(what + ": " + text);
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

std::string HttpResponse::statusLine() const {
  std::string text = reason.empty() ? standardReason(status) : reason;
  return text.empty() ? std::to_string(status) : std::to_string(status) + " " + text;
}

struct HttpClient::Impl {
  explicit Impl(HttpClientOptions o);
  ~Impl();

  // Read-only after construction.
  const HttpClientOptions options;
  Mutex mu;  // serialises requests
  CURL* easy GUARDED_BY(mu) = nullptr;
  // The multi handle owns the connection cache, so it lives as long as the
  // client: consecutive requests find their connection there.
  CURLM* multi GUARDED_BY(mu) = nullptr;
  std::atomic<int64_t> connections{0};

  Result<HttpResponse> run(const Context& ctx, const HttpRequest& request,
                           const HttpStreamHandlers* handlers) EXCLUDES(mu);

 private:
  // Runs the transfer added to the multi handle until it ends or the
  // context is done. Returns the error that cut it short; otherwise
  // `result` holds libcurl's outcome.
  std::optional<Error> drive(const Context& ctx, const std::string& what, CURLcode& result)
      REQUIRES(mu);
  // libcurl's outcome of the finished transfer.
  CURLcode finishedResult() REQUIRES(mu);
  // Counts the transfer's connections and takes it off the multi handle;
  // an unfinished transfer's connection closes at once.
  void detach() REQUIRES(mu);
  // The response handed back for a transfer that ran to its end.
  Result<HttpResponse> outcome(const std::string& what, const HttpRequest& request, Transfer& t,
                               CURLcode result, const char* errorText) REQUIRES(mu);
};

HttpClient::Impl::Impl(HttpClientOptions o) : options(std::move(o)) {
  globalInit();
  easy = curl_easy_init();
  multi = curl_multi_init();
  if (easy) applySessionSettings(easy, options);
}

HttpClient::Impl::~Impl() {
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
}

HttpClient::HttpClient(HttpClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const Context& ctx, const HttpRequest& request) {
  return impl_->run(ctx, request, nullptr);
}

Result<HttpResponse> HttpClient::send(const Context& ctx, const HttpRequest& request,
                                      const HttpStreamHandlers& handlers) {
  return impl_->run(ctx, request, &handlers);
}

int64_t HttpClient::connectionsOpened() const { return impl_->connections.load(); }

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

Result<HttpResponse> HttpClient::Impl::run(const Context& ctx, const HttpRequest& request,
                                           const HttpStreamHandlers* handlers) {
  const std::string what = request.method + " " + request.url;
  MutexLock lock(mu);
  if (!easy || !multi) return Error(what + ": cannot create an HTTP transfer");
  if (auto err = ctx.err()) return wrapf("%s: %w", *err, what);

  char errorText[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.options = &options;
  t.handlers = handlers;
  t.easy = easy;
  applyRequest(easy, request, &t, errorText);
  curl_slist* headers = headerList(request);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    curl_slist_free_all(headers);
    return Error(what + ": " + curl_multi_strerror(mc));
  }
  CURLcode result = CURLE_OK;
  std::optional<Error> abortedBy = drive(ctx, what, result);
  detach();
  clearRequest(easy);
  curl_slist_free_all(headers);

  if (abortedBy) return *abortedBy;
  return outcome(what, request, t, result, errorText);
}

std::optional<Error> HttpClient::Impl::drive(const Context& ctx, const std::string& what,
                                             CURLcode& result) {
  std::atomic<bool> cancelled{false};
  CURLM* m = multi;
  CancelRegistration reg = ctx.onCancel([&cancelled, m] {
    cancelled.store(true);
    curl_multi_wakeup(m);
  });
  Clock* deadlineClock = ctx.deadlineClock();
  const std::optional<SteadyTime> deadline = ctx.deadline();

  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      return Error(what + ": " + curl_multi_strerror(mc));
    }
    if (running == 0) {
      result = finishedResult();
      return std::nullopt;
    }
    if (cancelled.load() ||
        (deadline && deadlineClock && deadlineClock->steadyNow() >= *deadline)) {
      if (auto err = ctx.err()) return wrapf("%s: %w", *err, what);
    }
    curl_multi_poll(multi, nullptr, 0, pollMillis(deadlineClock, deadline), nullptr);
  }
}

CURLcode HttpClient::Impl::finishedResult() {
  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
  }
  return result;
}

void HttpClient::Impl::detach() {
  long connects = 0;
  if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    connections.fetch_add(connects);
  }
  curl_multi_remove_handle(multi, easy);
}

Result<HttpResponse> HttpClient::Impl::outcome(const std::string& what, const HttpRequest& request,
                                               Transfer& t, CURLcode result,
                                               const char* errorText) {
  if (t.stopped) return *t.stopped;
  if (result != CURLE_OK) return transferError(what, result, errorText);
  if (!t.isFinal) {
    // No final response was seen (e.g. a server that answered nothing usable).
    return Error(what + ": no response");
  }
  HttpResponse response = std::move(t.current);
  if (response.finalUrl.empty()) response.finalUrl = effectiveUrl(easy).value_or(request.url);
  return response;
}

}  // namespace tingchao
