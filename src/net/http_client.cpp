#include "net/http_client.h"

namespace tingchao {

struct HttpClient::Impl {
  HttpClientOptions options;
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const Context&, const HttpRequest& request) {
  return Error(request.method + " " + request.url + ": HTTP client not available");
}
Result<HttpResponse> HttpClient::send(const Context& ctx, const HttpRequest& request,
                                      const HttpStreamHandlers&) {
  return send(ctx, request);
}
int64_t HttpClient::connectionsOpened() const { return 0; }
const HttpClientOptions& HttpClient::options() const { return impl_->options; }

std::string HttpResponse::header(std::string_view) const { return {}; }

}  // namespace tingchao
