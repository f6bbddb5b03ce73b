// The fetchers and FetchProductData against the fake store site serving the
// catalog pages.
#include "catalog/refresh.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/diag.h"
#include "base/timefmt.h"
#include "catalog/phone_products.h"
#include "catalog/store_directory.h"
#include "net/http_client.h"
#include "tests/fakes/store_site.h"
#include "tests/fixtures/catalog_site.h"
#include "tests/fixtures/fixture_pages.h"

namespace tingchao {
namespace {

using fixtures::CatalogPages;
using fixtures::kStoreListRoute;

// Diagnostic lines written while it lives.
class DiagLines {
 public:
  // setDiagSink hands back the sink it replaces; keeping it in old_ lets the destructor restore
  // it. The lambda captures this, so the object must stay in place until then. The mutex is needed
  // because a fetch running on another thread writes its lines here while the test thread may be
  // reading.
  DiagLines() {
    old_ = setDiagSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~DiagLines() { setDiagSink(old_); }
  bool contains(std::string_view text) const {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  DiagSink old_;
};

// Member order matters: pages is built on site and endpoints is read from it, so site has to be
// declared first. It is then also the last of these three to be destroyed.
struct Site {
  fakes::StoreSite site;
  CatalogPages pages{site};
  Endpoints endpoints = site.endpoints();
  ManualClock clock;
};

TEST(FetchStoreDirectory, TakesTheChinaSitesPageForEveryArea) {
  Site s;
  auto stores = fetchStoreDirectory(Context::background(), s.endpoints, s.clock, "jp");
  ASSERT_TRUE(stores.ok()) << stores.error().message();
  EXPECT_EQ(stores->size(), 3u);
  EXPECT_EQ((*stores)[0].CityStoreName, "Osaka-心斎橋");
  auto requests = s.site.requests(kStoreListRoute);
  ASSERT_EQ(requests.size(), 1u);
  // The call asked for "jp", yet the request is recorded on the "cn" site: the area picks the
  // stores out of the page, not the address.
  EXPECT_EQ(requests[0].site, "cn");
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Cookie"), "");
  EXPECT_EQ(requests[0].header("Accept-Language"), "");  // no headers of its own

  // Area codes are compared with their case, so "CN" is no area. The request count still being 1
  // afterwards shows that the refusal comes before anything is sent.
  auto unsupported = fetchStoreDirectory(Context::background(), s.endpoints, s.clock, "CN");
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().message(), "不支持的地区");
  EXPECT_EQ(s.site.count(kStoreListRoute), 1u);
}

TEST(FetchStoreDirectory, StatusRedirectAndCap) {
  Site s;
  s.pages.script("", kStoreListRoute, fakes::SiteAnswer::html("gone", 404));
  auto missing = fetchStoreDirectory(Context::background(), s.endpoints, s.clock, "cn");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "门店目录 HTTP 404");

  // Redirects are followed.
  s.site.handle("/retail/storelist/zh/", [&](const fakes::SiteRequest&) {
    return fixtures::pageAnswer(s.pages.page("cn", kStoreListRoute));
  });
  // The redirect target is a route of its own with the same page behind it, so three stores can
  // only come back if the second request was made.
  s.pages.script("", kStoreListRoute, fakes::SiteAnswer::redirect("/retail/storelist/zh/"));
  auto moved = fetchStoreDirectory(Context::background(), s.endpoints, s.clock, "sg");
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(moved->size(), 3u);

  // At most 8 MiB is read: the script of a page that ends beyond is cut.
  std::string page = s.pages.page("cn", kStoreListRoute);
  // 8u << 20 is 8,388,608 bytes. With that much filler in front, the script element starts where
  // reading has already stopped, and the parser reports a page without its script.
  std::string late = fixtures::fillerMarkup(8u << 20, 7) + page;
  s.pages.script("", kStoreListRoute, fixtures::pageAnswer(late));
  auto cut = fetchStoreDirectory(Context::background(), s.endpoints, s.clock, "cn");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "门店目录格式暂不支持");
  // A page whose script lies within the first 8 MiB is read though longer.
  std::string early = page + fixtures::fillerMarkup(9u << 20, 8);
  // The same parts in the other order: the page comes first and the limit falls inside the 9 MiB
  // of filler, so the script is whole.
  s.pages.script("", kStoreListRoute, fixtures::pageAnswer(early));
  auto read = fetchStoreDirectory(Context::background(), s.endpoints, s.clock, "cn");
  ASSERT_TRUE(read.ok()) << read.error().message();
}

TEST(FetchStoreDirectory, TimesOutOnItsClock) {
  Site s;
  s.pages.script("", kStoreListRoute, fakes::SiteAnswer::silence());
  // Written by the thread and read after join(), which orders the two accesses, so no lock is
  // needed. The optional is there because the result has no value until the fetch ends.
  std::optional<Result<std::vector<Store>>> result;
  std::thread t(
      [&] { result = fetchStoreDirectory(Context::background(), s.endpoints, s.clock, "cn"); });
  // Time may move only once the request has reached the site. If the clock were advanced before
  // the fetch had set its deadline, the deadline would be counted from the later time and join()
  // could wait for good.
  ASSERT_TRUE(s.site.waitForRequests(kStoreListRoute, 1));
  // 14 seconds stay below the limit of 15, and the next 2 bring the total to 16, beyond it.
  s.clock.advance(std::chrono::seconds(14));
  s.clock.advance(std::chrono::seconds(2));
  t.join();
  ASSERT_FALSE(result->ok());
  EXPECT_TRUE(is(result->error(), errDeadlineExceeded)) << result->error().message();
}

TEST(FetchProductPage, BrowserHeadersAndAFreshClientPerPage) {
  Site s;
  s.site.handle("/cookie-page", [](const fakes::SiteRequest&) {
    auto a = fakes::SiteAnswer::html("<html></html>");
    // Path=/ makes the cookie apply to the whole site, so a client kept between the two fetches
    // would send it with the second one. The empty Cookie header checked below rules that out.
    a.headers.emplace_back("Set-Cookie", "dssid=abc; Path=/");
    return a;
  });
  std::string address = s.endpoints.storeCNBase + "/cookie-page";
  ASSERT_TRUE(fetchProductPage(Context::background(), s.clock, address).ok());
  ASSERT_TRUE(fetchProductPage(Context::background(), s.clock, address).ok());
  auto requests = s.site.requests("/cookie-page");
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("User-Agent"),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36");
    EXPECT_EQ(r.header("Accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(r.header("Accept-Language"), "zh-CN,zh;q=0.9");
    EXPECT_EQ(r.header("Cookie"), "");  // nothing carried over
  }

  s.site.handle("/busy",
                [](const fakes::SiteRequest&) { return fakes::SiteAnswer::html("busy", 503); });
  auto busy = fetchProductPage(Context::background(), s.clock, s.endpoints.storeCNBase + "/busy");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(), "status code: 503");

  // Nothing is expected to listen on loopback port 1, so the connection itself fails and there is
  // no status to report. The text after the prefix comes from the transport, which is why the
  // check stops at the prefix; rfind(prefix, 0) == 0 means "starts with".
  auto refused = fetchProductPage(Context::background(), s.clock, "http://127.0.0.1:1/x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("request failed: ", 0), 0u);
}

// `text` as one gzip member, the way a site sends a compressed page.
std::string gzipped(const std::string& text) {
  z_stream z{};
  // 15 is the largest window, and adding 16 tells zlib to write a gzip header and trailer in place
  // of its own format.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH has room to
  // reach Z_STREAM_END. The string is cut to total_out afterwards.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A buy page is read up to 8 MiB of its decoded text, however small its
// compressed form: the script of a page that ends beyond is cut, like the
// store directory's.
TEST(FetchProductPage, ReadsAtMostEightMiBOfTheDecodedPage) {
  Site s;
  const std::string route = "/shop/buy-iphone/iphone-duo";
  const std::string page = s.pages.page("cn", route);
  auto compressed = [](const std::string& text) {
    fakes::SiteAnswer a = fixtures::pageAnswer(gzipped(text));
    a.headers.emplace_back("Content-Encoding", "gzip");
    return a;
  };
  const std::string address = s.endpoints.storeCNBase + route;

  // The filler shrinks to far less than 8 MiB when compressed, so a limit counted on the bytes
  // received would let the script through. The expected failure shows that decoded bytes are
  // counted.
  s.pages.script("", route, compressed(fixtures::fillerMarkup(8u << 20, 7) + page));
  auto cut = fetchSeriesProducts(Context::background(), s.clock, address, "iphone18");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "metrics data not found in HTML");

  // Here the page leads and 24 MiB of filler follow. Reaching the limit is no error: the text is
  // cut to exactly 8,388,608 bytes, its beginning is untouched and the products can still be
  // parsed.
  s.pages.script("", route, compressed(page + fixtures::fillerMarkup(24u << 20, 8)));
  auto read = fetchProductPage(Context::background(), s.clock, address);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->size(), 8u << 20);
  EXPECT_EQ(read->substr(0, page.size()), page);
  auto products = fetchSeriesProducts(Context::background(), s.clock, address, "iphone18");
  ASSERT_TRUE(products.ok()) << products.error().message();
  EXPECT_FALSE(products->empty());
}

TEST(FetchProductData, SixSeriesInOrder) {
  Site s;
  DiagLines diag;
  auto doc = FetchProductData(Context::background(), s.endpoints, s.clock, "cn");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->AreaCode, "cn");
  // The manual clock stands still unless advanced, so the time written into the document can be
  // compared exactly.
  EXPECT_EQ(doc->UpdateTime, formatLocalDateTime(s.clock.now()));
  std::vector<std::string> groups;
  for (const auto& [group, items] : doc->Products) groups.push_back(group);
  EXPECT_EQ(groups, (std::vector<std::string>{"iPhone Duo", "iPhone 18 Pro", "iPhone 16",
                                              "Apple Watch Series 12", "Apple Watch SE 3",
                                              "Apple Watch Ultra 4"}));
  // One term for each series in the order above, 20 products in all.
  EXPECT_EQ(doc->flatten().size(), 2u + 3u + 4u + 6u + 3u + 2u);
  // One page after another, in series order, on the area's site.
  std::vector<std::string> routes;
  for (const auto& r : s.site.requests()) {
    EXPECT_EQ(r.area, "cn");
    routes.push_back(r.route);
  }
  EXPECT_EQ(routes, CatalogPages::buyRoutes());
}

TEST(FetchProductData, FailingSeriesAreLoggedAndSkipped) {
  Site s;
  DiagLines diag;
  // Two kinds of failure: a page refused with a status, and a page that arrives with status 200
  // but holds no product data. Both cost just their own series, which leaves 4 of the 6.
  s.pages.script("uk", "/shop/buy-watch/apple-watch-se", fakes::SiteAnswer::html("busy", 503));
  s.pages.script("uk", "/shop/buy-iphone/iphone-duo", fakes::SiteAnswer::html("<html></html>"));
  auto doc = FetchProductData(Context::background(), s.endpoints, s.clock, "uk");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->Products.size(), 4u);
  EXPECT_TRUE(diag.contains("Failed to fetch Apple Watch SE 3: status code: 503"));
  EXPECT_TRUE(diag.contains("Failed to fetch iPhone Duo: metrics data not found in HTML"));
  for (const auto& r : s.site.requests()) EXPECT_EQ(r.path.rfind("/uk/shop/", 0), 0u) << r.path;

  // With every series failing there is nothing to keep, and the result turns into an error instead
  // of a document without products.
  for (const std::string& route : CatalogPages::buyRoutes()) {
    s.pages.script("", route, fakes::SiteAnswer::html("busy", 503));
  }
  auto none = FetchProductData(Context::background(), s.endpoints, s.clock, "au");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no current products found for area au");

  auto bad = FetchProductData(Context::background(), s.endpoints, s.clock, "xx");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "unsupported area code: xx");
}

TEST(FetchProductData, ASilentPageTimesOutAndTheRestCount) {
  Site s;
  DiagLines diag;
  s.pages.script("", "/shop/buy-iphone/iphone-duo", fakes::SiteAnswer::silence());
  std::optional<Result<ProductData>> doc;
  std::thread t([&] { doc = FetchProductData(Context::background(), s.endpoints, s.clock, "cn"); });
  // As in the directory's time-out test, the request has to be there before the clock moves. The
  // other five pages are answered at once and need no further advance, so 11 seconds in one step
  // let the whole run finish.
  ASSERT_TRUE(s.site.waitForRequests("/shop/buy-iphone/iphone-duo", 1));
  s.clock.advance(std::chrono::seconds(11));
  t.join();
  ASSERT_TRUE(doc->ok()) << doc->error().message();
  EXPECT_EQ((*doc)->Products.size(), 5u);
  // The failed series leaves no empty group behind: the second series moves up to the first place.
  EXPECT_EQ((*doc)->Products[0].first, "iPhone 18 Pro");
  EXPECT_TRUE(diag.contains("Failed to fetch iPhone Duo: request failed: "));
}

TEST(FetchProductData, LocalisedWatchSlugsOfOneArea) {
  Site s;
  auto doc = FetchProductData(Context::background(), s.endpoints, s.clock, "jp");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  auto all = doc->flatten();
  auto it = std::find_if(all.begin(), all.end(),
                         [](const ProductInfo& p) { return p.Code == "MG1F4J/A"; });
  // An assertion that ends the test, because the iterator is dereferenced below.
  ASSERT_NE(it, all.end());
  // %E3%82%B9 is the UTF-8 of one katakana letter. An English slug would go on with the connection
  // after "42mm-", so this link has to be found by its text. Had no link matched, the path would
  // be the bare base path and this check would fail.
  EXPECT_EQ(it->PurchasePath.rfind("/shop/buy-watch/apple-watch/42mm-%E3%82%B9", 0), 0u)
      << it->PurchasePath;
}

}  // namespace
}  // namespace tingchao
