#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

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
};

size_t onHeaderLine(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (startsWith(line, "HTTP/")) {
    // A new response begins (a redirect hop, an interim 1xx, or the final one).
    t->current = HttpResponse{};
    t->inHeaders = true;
    t->isFinal = false;
    t->bodyBytes = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int code = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), code);
      t->current.status = code;
      auto sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos)
        t->current.reason = std::string(trimSpace(rest.substr(sp2)));
    }
    return n;
  }
  if (!t->inHeaders) return n;  // trailers
  if (!line.empty()) {
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      t->current.headers.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                                      std::string(trimSpace(line.substr(colon + 1))));
    }
    return n;
  }

  // The blank line: this response's headers are complete.
  t->inHeaders = false;
  const int status = t->current.status;
  if (status >= 100 && status < 200) return n;
  if (t->options->followRedirects && isRedirectStatus(status) &&
      !t->current.header("Location").empty() && t->redirectsSeen < kMaxRedirects) {
    ++t->redirectsSeen;  // libcurl follows this one; its body is not ours
    return n;
  }
  t->isFinal = true;
  char* url = nullptr;
  if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
    t->current.finalUrl = url;
  }
  std::string length = t->current.header("Content-Length");
  if (!length.empty()) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), v);
    if (ec == std::errc() && end == length.data() + length.size() && v >= 0) {
      t->current.declaredLength = v;
    }
  }
  if (t->options->maxBodyBytes > 0 && t->current.declaredLength &&
      static_cast<uint64_t>(*t->current.declaredLength) > t->options->maxBodyBytes) {
    t->stopped = t->tooLarge("declared body length " + std::to_string(*t->current.declaredLength));
    return 0;
  }
  if (t->handlers && t->handlers->onHead) {
    if (Status s = t->handlers->onHead(t->current); !s) {
      t->stopped = s.error();
      return 0;
    }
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
  HttpClientOptions options;
  std::mutex mu;  // serialises requests; guards everything below
  CURL* easy = nullptr;
  // The multi handle owns the connection cache, so it lives as long as the
  // client: consecutive requests find their connection there.
  CURLM* multi = nullptr;
  std::atomic<int64_t> connections{0};

  // The settings shared by every request of this client.
  void setUp();
  Result<HttpResponse> run(const Context& ctx, const HttpRequest& request,
                           const HttpStreamHandlers* handlers);
};

void HttpClient::Impl::setUp() {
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

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  globalInit();
  impl_->options = std::move(options);
  impl_->easy = curl_easy_init();
  impl_->multi = curl_multi_init();
  if (impl_->easy) impl_->setUp();
}

HttpClient::~HttpClient() {
  if (impl_->easy) curl_easy_cleanup(impl_->easy);
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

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
  std::lock_guard lock(mu);
  if (!easy || !multi) return Error(what + ": cannot create an HTTP transfer");
  if (auto err = ctx.err()) return wrapf("%s: %w", *err, what);

  char errorText[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.options = &options;
  t.handlers = handlers;
  t.easy = easy;

  // The handle keeps its settings between requests (see setUp); only what
  // differs per request is set here. curl_easy_reset is avoided on purpose:
  // it would drop the cookie jar's settings and leak libcurl's list of them.
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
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

  struct curl_slist* headerList = nullptr;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList = curl_slist_append(headerList, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  headerList = curl_slist_append(headerList, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

  std::optional<Error> abortedBy;
  CURLcode result = CURLE_OK;
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    curl_slist_free_all(headerList);
    return Error(what + ": " + curl_multi_strerror(mc));
  }
  {
    std::atomic<bool> cancelled{false};
    CURLM* m = multi;
    CancelRegistration reg = ctx.onCancel([&cancelled, m] {
      cancelled.store(true);
      curl_multi_wakeup(m);
    });
    Clock* deadlineClock = ctx.deadlineClock();
    std::optional<SteadyTime> deadline = ctx.deadline();
    const bool foreignClock = deadlineClock && dynamic_cast<SystemClock*>(deadlineClock) == nullptr;

    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        abortedBy = Error(what + ": " + curl_multi_strerror(mc));
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
        }
        break;
      }
      if (cancelled.load() ||
          (deadline && deadlineClock && deadlineClock->steadyNow() >= *deadline)) {
        if (auto err = ctx.err()) {
          abortedBy = wrapf("%s: %w", *err, what);
          break;
        }
      }
      int64_t waitMs = kMaxPoll.count();
      if (deadline && deadlineClock) {
        waitMs = std::min(waitMs, millisUntil(*deadlineClock, *deadline));
        if (foreignClock) waitMs = std::min<int64_t>(waitMs, kForeignClockPoll.count());
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
  }

  long connects = 0;
  if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    connections.fetch_add(connects);
  }
  // Removing an unfinished transfer closes its connection at once.
  curl_multi_remove_handle(multi, easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  curl_slist_free_all(headerList);

  if (abortedBy) return *abortedBy;
  if (t.stopped) return *t.stopped;
  if (result != CURLE_OK) {
    std::string text = errorText[0] ? std::string(errorText) : curl_easy_strerror(result);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (result == CURLE_OPERATION_TIMEDOUT) return Error(errTimeout, what + ": " + text);
    return Error(what + ": " + text);
  }
  if (!t.isFinal) {
    // No final response was seen (e.g. a server that answered nothing usable).
    return Error(what + ": no response");
  }
  HttpResponse response = std::move(t.current);
  if (response.finalUrl.empty()) {
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
      response.finalUrl = url;
    } else {
      response.finalUrl = request.url;
    }
  }
  return response;
}

}  // namespace tingchao
