// The network side of the scrapers: fetching the store-list page and the
// buy pages. What the pages say is read by the parsers beside this file.
#include "base/text.h"
#include "catalog/phone_products.h"
#include "catalog/store_directory.h"
#include "catalog/watch_products.h"
#include "net/http_client.h"
#include "site/apple_urls.h"

namespace tingchao {
namespace {

// Every page of the store site is read up to a cap on its decoded bytes
// (what the client hands over after gzip or brotli): anything beyond is not
// read, and what was read is the page, which a cut-off script then fails to
// parse.
constexpr size_t kMaxDirectoryBytes = 8 * 1024 * 1024;
constexpr size_t kMaxBuyPageBytes = 8 * 1024 * 1024;
constexpr auto kDirectoryTimeout = std::chrono::seconds(15);
constexpr auto kPageTimeout = std::chrono::seconds(10);

// The fetch stopped reading at the size cap; what was read is the page.
inline constexpr ErrorKind errPageCapped{"page cut at its size cap"};

// Appends `chunk` to `body` up to `cap` bytes in all; an error of kind
// errPageCapped once the cap is reached.
Status appendCapped(std::string& body, std::string_view chunk, size_t cap) {
  size_t room = cap - body.size();
  body.append(chunk.substr(0, room));
  if (chunk.size() >= room) return Error(errPageCapped, "page capped");
  return {};
}

}  // namespace

Result<std::vector<Store>> fetchStoreDirectory(const Context& ctx, const Endpoints& endpoints,
                                               Clock& clock, std::string_view areaCode) {
  auto area = areaFor(areaCode);
  if (!area) return area.error();
  auto base = appleStoreBaseURL(endpoints, "cn");
  if (!base) return base.error();

  // The time-out runs on the injected clock (and, as a backstop, in the
  // client itself).
  auto [fetchCtx, cancel] = Context::withTimeout(ctx, clock, kDirectoryTimeout);
  HttpClientOptions options;
  options.timeout = kDirectoryTimeout;
  HttpClient client(options);
  HttpRequest request;
  request.url = *base + std::string(kStoreListPath);

  std::string body;
  int status = 0;
  HttpStreamHandlers handlers;
  handlers.onHead = [&](const HttpResponse& head) -> Status {
    status = head.status;
    if (status != 200) return Error(format("门店目录 HTTP %d", status));
    return {};
  };
  handlers.onData = [&](std::string_view chunk) {
    return appendCapped(body, chunk, kMaxDirectoryBytes);
  };
  auto response = client.send(fetchCtx, request, handlers);
  cancel();
  if (!response && !is(response.error(), errPageCapped)) return response.error();
  return parseStoreDirectory(body, area->Locale);
}

Result<std::string> fetchProductPage(const Context& ctx, Clock& clock, const std::string& address) {
  // The time-out runs on the injected clock (and, as a backstop, in the
  // client itself).
  auto [pageCtx, cancel] = Context::withTimeout(ctx, clock, kPageTimeout);
  HttpClientOptions options;
  options.timeout = kPageTimeout;
  HttpClient client(options);  // a fresh client: its own connection, no cookies
  HttpRequest request;
  request.url = address;
  request.headers = {
      {"User-Agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"Accept-Language", "zh-CN,zh;q=0.9"},
  };
  std::string body;
  int status = 0;
  HttpStreamHandlers handlers;
  handlers.onHead = [&](const HttpResponse& head) -> Status {
    status = head.status;
    // Only the status of another answer is reported; its body is not read.
    if (status != 200) return Error(errPageCapped, "not read");
    return {};
  };
  handlers.onData = [&](std::string_view chunk) {
    return appendCapped(body, chunk, kMaxBuyPageBytes);
  };
  auto response = client.send(pageCtx, request, handlers);
  cancel();
  if (!response && !is(response.error(), errPageCapped)) {
    return wrapf("request failed: %w", response.error());
  }
  if (status != 200) return Error(format("status code: %d", status));
  return body;
}

Result<std::vector<ProductInfo>> fetchSeriesProducts(const Context& ctx, Clock& clock,
                                                     const std::string& address,
                                                     std::string_view defaultType) {
  auto page = fetchProductPage(ctx, clock, address);
  if (!page) return page.error();
  return parseMetricsProducts(*page, defaultType);
}

Result<std::vector<ProductInfo>> fetchWatchProducts(const Context& ctx, Clock& clock,
                                                    const std::string& address,
                                                    std::string_view seriesName,
                                                    std::string_view type) {
  auto page = fetchProductPage(ctx, clock, address);
  if (!page) return page.error();
  return parseWatchProducts(*page, seriesName, type);
}

}  // namespace tingchao
