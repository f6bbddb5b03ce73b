// RefreshCatalog against the fake store site serving the catalog pages:
// merges, cache files, partial failures, the running guard, and GetCatalog
// answering from memory while a refresh runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/diag.h"
#include "base/files.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "catalog/catalog_service.h"
#include "monitor/desktop.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/store_site.h"
#include "tests/fakes/test_env.h"
#include "tests/fixtures/catalog_site.h"
#include "tests/support/desktop_harness.h"

namespace tingchao {
namespace {

using fixtures::CatalogPages;
using fixtures::kStoreListRoute;

// A started Desktop on a manual clock whose store addresses point at the
// fake site, with a configuration folder of its own (unless `noConfig`).
struct Harness {
  // The environment is changed before NewDesktop and startup run, because the settings path is
  // worked out from it. With both variables unset there is no configuration folder at all.
  explicit Harness(bool noConfig = false) {
    if (noConfig) {
      noXdg.emplace("XDG_CONFIG_HOME", std::nullopt);
      noHome.emplace("HOME", std::nullopt);
    }
    DesktopOptions o;
    o.endpoints = site.endpoints();
    o.clock = &clock;
    // Answers with no availability, so monitoring can be started in a test without a find or a
    // request to a store.
    o.query = [](const Context&, const Area&, const Store&,
                 const std::vector<Product>&) -> Result<Availability> { return Availability{}; };
    o.queryErrorStatus = [](const Error&) { return std::string("查询失败"); };
    desktop = NewDesktop(nullptr, std::move(o));
    desktop->startup(Context::background(), shell);
    quiet = setDiagSink([](std::string_view) {});
  }
  // Shuts the Desktop down while the quiet sink is still in place and while the site, clock and
  // shell it uses are still alive.
  ~Harness() {
    desktop->shutdown(Context::background());
    setDiagSink(quiet);
  }

  std::string cachePath(const std::string& name) const { return cacheDir() + "/" + name; }
  // The cache folder of the usual settings file.
  std::string cacheDir() const { return home.dir.str() + "/cache/Corvanto/Tingchao2/catalogs"; }
  // A missing file fails the test at once and yields a null value. Text that doesn't parse also
  // comes back as null, which the caller's comparisons then reject.
  Json readCache(const std::string& name) const {
    auto text = readFile(cachePath(name));
    EXPECT_TRUE(text.ok()) << name;
    return text.ok() ? parseJson(*text).valueOr(Json()) : Json();
  }

  // The order of the members matters. The folder comes first, so that the variables unset over it
  // are restored before it goes, and desktop comes after everything it points to, so that it is
  // destroyed before them.
  fakes::ConfigHome home;
  std::optional<fakes::ScopedEnv> noXdg, noHome;
  fakes::StoreSite site;
  CatalogPages pages{site};
  ManualClock clock;
  fakes::RecordingShell shell;
  std::unique_ptr<Desktop> desktop;
  // Holds the sink that was in place before the test, for the destructor to put back.
  DiagSink quiet;
};

// A set counts a code once however often it is listed, so sizes compare distinct variants, and its
// sorted order is what std::includes needs.
std::set<std::string> codes(const Catalog& c) {
  std::set<std::string> out;
  for (const ProductInfo& p : c.Products) out.insert(p.Code);
  return out;
}

// The pointer leads into `c` and is valid only as long as that catalog. On a temporary catalog it
// may be compared with nullptr within the same expression, but not kept.
const ProductInfo* find(const Catalog& c, const std::string& code) {
  for (const ProductInfo& p : c.Products) {
    if (p.Code == code) return &p;
  }
  return nullptr;
}

const Store* findStore(const Catalog& c, const std::string& number) {
  for (const Store& s : c.Stores) {
    if (s.StoreNumber == number) return &s;
  }
  return nullptr;
}

// Returns 0 when the path can't be read, which no expected mode equals, so a missing file fails
// the comparison.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Follows one successful refresh through its three results: the returned catalog, the one in
// memory and the two cache files.
TEST(RefreshCatalog, MergesTheSitesListsAndWritesTheCache) {
  Harness h;
  auto before = h.desktop->GetCatalog("cn");
  ASSERT_TRUE(before.ok());
  auto refreshed = h.desktop->RefreshCatalog("cn");
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();

  // Merges never remove: every known variant and store stays.
  auto known = codes(*before);
  auto now = codes(*refreshed);
  EXPECT_TRUE(std::includes(now.begin(), now.end(), known.begin(), known.end()));
  // The pages give 20 variants, of which two were known, so 20 - 2 = 18 are added.
  EXPECT_EQ(now.size(), known.size() + 18);  // 20 scraped variants, two already known
  // A known variant is replaced whole by the site's record.
  const ProductInfo* se = find(*refreshed, "M6RT3CH/A");
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(
      se->PurchasePath,
      "/shop/buy-watch/apple-watch-se/40mm-gps-midnight-aluminium-green-spark-nike-sport-loop-se");
  const ProductInfo* max = find(*refreshed, "MG8K4CH/A");
  ASSERT_NE(max, nullptr);
  EXPECT_EQ(*max,
            (ProductInfo{"iPhone 18 Pro Max", "1TB", "蓝色", "MG8K4CH/A", "iphone18promax", ""}));
  // Known stores keep their places and take the site's non-empty fields;
  // new ones follow.
  EXPECT_EQ(refreshed->Stores.size(), before->Stores.size());
  // The site's text is taken as it stands, blanks around the city included, and the store keeps
  // the first place it had in the built-in list.
  EXPECT_EQ(refreshed->Stores[0], (Store{"R320", "北京-三里屯", "北京", " 北京 ", "100027"}));
  EXPECT_EQ(refreshed->Areas, before->Areas);

  // In memory for the next GetCatalog, and in the cache.
  auto again = h.desktop->GetCatalog("cn");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(codes(*again), now);
  Json products = h.readCache("cn.json");
  EXPECT_EQ(products["area_code"], "cn");
  // The manual clock hasn't moved since the refresh, so the written time can be compared exactly.
  EXPECT_EQ(products["update_time"], formatRFC3339Local(h.clock.now()));
  EXPECT_TRUE(products["products"].contains("iPhone 18 Pro Max"));
  Json stores = h.readCache("cn-stores.json");
  ASSERT_TRUE(stores.is_array());
  EXPECT_EQ(stores.size(), refreshed->Stores.size());
  // Files are readable by their owner alone and the folder can be entered by its owner alone, as
  // with the settings file.
  EXPECT_EQ(modeOf(h.cachePath("cn.json")), 0600u);
  EXPECT_EQ(modeOf(h.cachePath("cn-stores.json")), 0600u);
  EXPECT_EQ(modeOf(h.cacheDir()), 0700u);
}

// The two halves of a refresh are independent: an error in one is returned to the caller, yet what
// the other brought is still installed and cached.
TEST(RefreshCatalog, StorePageFailingStillInstallsTheProducts) {
  Harness h;
  h.pages.script("", kStoreListRoute, fakes::SiteAnswer::html("busy", 503));
  auto before = h.desktop->GetCatalog("cn");
  ASSERT_TRUE(before.ok());
  auto r = h.desktop->RefreshCatalog("cn");
  ASSERT_FALSE(r.ok());
  // The part before the colon names the half that failed. No product reason is joined to it, since
  // the product pages answered.
  EXPECT_EQ(r.error().message(), "门店：门店目录 HTTP 503");

  auto after = h.desktop->GetCatalog("cn");
  ASSERT_TRUE(after.ok());
  EXPECT_NE(find(*after, "MG8K4CH/A"), nullptr);
  EXPECT_EQ(after->Stores, before->Stores);
  Json products = h.readCache("cn.json");
  EXPECT_NE(dumpJson(products).find("MG8K4CH/A"), std::string::npos);
  // The store cache is written even though its page failed, with the stores already known.
  EXPECT_EQ(h.readCache("cn-stores.json").size(), before->Stores.size());
}

TEST(RefreshCatalog, BothFailingRewritesTheCacheWithANewTime) {
  Harness h;
  // This first refresh succeeds, so memory and cache hold scraped variants that the failing one
  // below must not lose.
  ASSERT_TRUE(h.desktop->RefreshCatalog("hk").ok());
  auto first = h.desktop->GetCatalog("hk");
  ASSERT_TRUE(first.ok());
  std::string firstTime = h.readCache("hk.json")["update_time"];

  // Without this step both refreshes would write the same time, and the check that it changed
  // would fail.
  h.clock.advance(std::chrono::hours(1));
  // The store page answers but holds no data, which is reported as an unknown format and not as an
  // HTTP status.
  h.pages.script("", kStoreListRoute, fixtures::pageAnswer("<html><body>no data</body></html>"));
  for (const std::string& route : CatalogPages::buyRoutes()) {
    h.pages.script("", route, fakes::SiteAnswer::html("busy", 503));
  }
  auto r = h.desktop->RefreshCatalog("hk");
  ASSERT_FALSE(r.ok());
  // Both reasons come back in one message, products first, parted by a line break.
  EXPECT_EQ(r.error().message(),
            "产品：no current products found for area hk\n门店：门店目录格式暂不支持");

  Json products = h.readCache("hk.json");
  EXPECT_EQ(products["update_time"], formatRFC3339Local(h.clock.now()));
  EXPECT_NE(products["update_time"], firstTime);
  // Read back through the catalog's own cache readers, so the rewritten files are shown to be
  // loadable and not merely present.
  auto cached = readProductCache(h.desktop->settingsPath(), "hk");
  ASSERT_TRUE(cached.has_value());
  std::set<std::string> cachedCodes;
  for (const ProductInfo& p : cached->flatten()) cachedCodes.insert(p.Code);
  EXPECT_EQ(cachedCodes, codes(*first));
  auto cachedStores = readStoreCache(h.desktop->settingsPath(), "hk");
  ASSERT_TRUE(cachedStores.has_value());
  EXPECT_EQ(*cachedStores, first->Stores);
  EXPECT_EQ(codes(*h.desktop->GetCatalog("hk")), codes(*first));
}

TEST(RefreshCatalog, OneFailingSeriesLeavesTheOtherFive) {
  Harness h;
  // Scripted for one area and one series only; the other pages of that area answer as usual.
  h.pages.script("uk", "/shop/buy-watch/apple-watch-se", fakes::SiteAnswer::html("busy", 503));
  auto before = h.desktop->GetCatalog("uk");
  ASSERT_TRUE(before.ok());
  auto r = h.desktop->RefreshCatalog("uk");
  // A series that fails while others succeed is not an error for the caller. Its variants are
  // simply not added.
  ASSERT_TRUE(r.ok()) << r.error().message();
  for (const char* code : {"MH1A4CH/A", "MG8K4CH/A", "MXY23CH/A", "MG0D4B/A", "MX4Q3CH/A"}) {
    EXPECT_NE(find(*r, code), nullptr) << code;
  }
  EXPECT_EQ(find(*r, "MXEC3CH/A"), nullptr);  // only on the failing page
  // The page's values go over those of the known store.
  const Store* aberdeen = findStore(*r, "R363");
  ASSERT_NE(aberdeen, nullptr);
  EXPECT_EQ(aberdeen->CityStoreName, "Aberdeen-Aberdeen");
  EXPECT_EQ(aberdeen->District, "AB11 5PN");
}

TEST(RefreshCatalog, ACacheWriteFailureInstallsNothing) {
  Harness h;
  auto before = h.desktop->GetCatalog("cn");
  ASSERT_TRUE(before.ok());
  // A file where the cache folder belongs: the folder cannot be made.
  std::filesystem::create_directories(h.home.dir.str() + "/cache/Corvanto/Tingchao2");
  // The parent folders exist and a plain file takes the name of the last one, so making the cache
  // folder is the step that fails.
  std::ofstream(h.cacheDir()) << "not a folder";
  auto r = h.desktop->RefreshCatalog("cn");
  ASSERT_FALSE(r.ok());
  // Neither prefix may appear: both fetches went well, and the error is that of writing the cache.
  EXPECT_EQ(r.error().message().find("产品"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().message().find("门店"), std::string::npos) << r.error().message();
  // The cache is written before the result is installed, so a failed write leaves memory as it
  // was.
  EXPECT_EQ(codes(*h.desktop->GetCatalog("cn")), codes(*before));
}

TEST(RefreshCatalog, RefusedWhileMonitoringRuns) {
  Harness h;
  ASSERT_TRUE(h.desktop->AddTargets("cn", {"R320"}, "MYEV3CH/A").ok());
  ASSERT_TRUE(h.desktop->Start().ok());
  auto r = h.desktop->RefreshCatalog("cn");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "请先暂停监控，再更新目录");
  // The refusal comes before the first request and before any folder is made, so a running monitor
  // shares the site with no refresh.
  EXPECT_EQ(h.site.count(kStoreListRoute), 0u);
  for (const std::string& route : CatalogPages::buyRoutes()) EXPECT_EQ(h.site.count(route), 0u);
  EXPECT_FALSE(std::filesystem::exists(h.cacheDir()));
  h.desktop->Pause();
  // Pausing is enough to lift the refusal, with no restart in between.
  EXPECT_TRUE(h.desktop->RefreshCatalog("cn").ok());
}

// Area codes are matched by case: "CN" is unknown where "cn" is served, and it is turned down
// before a request goes out.
TEST(RefreshCatalog, UnsupportedAreaFetchesNothing) {
  Harness h;
  auto r = h.desktop->RefreshCatalog("CN");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "不支持的地区");
  EXPECT_EQ(h.site.count(), 0u);
}

TEST(RefreshCatalog, WithoutAConfigurationFolderNothingIsWritten) {
  Harness h(/*noConfig=*/true);
  ASSERT_TRUE(h.desktop->settingsPath().empty());
  auto r = h.desktop->RefreshCatalog("jp");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_NE(find(*h.desktop->GetCatalog("jp"), "MG1F4J/A"), nullptr);
  // With no settings path the refreshed catalog lives in memory only, and nothing may fall back to
  // the test's folder.
  EXPECT_TRUE(std::filesystem::is_empty(h.home.dir.path()));
}

TEST(RefreshCatalog, GetCatalogAnswersFromMemoryMeanwhile) {
  Harness h;
  auto before = h.desktop->GetCatalog("cn");
  ASSERT_TRUE(before.ok());
  // Keeps the refresh in flight for as long as the test needs, so the calls below surely run in
  // the middle of it.
  h.pages.hold(kStoreListRoute);
  // Written by the thread and read only after join, which makes a lock needless.
  std::optional<Result<Catalog>> refreshed;
  std::thread refresh([&] { refreshed = h.desktop->RefreshCatalog("cn"); });

  // Once the site has seen this request the refresh is known to be under way; without the wait,
  // the catalog could be read before it had started.
  ASSERT_TRUE(h.site.waitForRequests(kStoreListRoute, 1));
  // The product pages are read while the store page is held back.
  ASSERT_TRUE(h.site.waitForRequests("/shop/buy-watch/apple-watch-ultra", 1));
  auto during = h.desktop->GetCatalog("cn");
  ASSERT_TRUE(during.ok());
  EXPECT_EQ(codes(*during), codes(*before));      // nothing installed before both fetches end
  EXPECT_TRUE(h.desktop->GetCatalog("hk").ok());  // other areas are built meanwhile

  // The pages must be let go before the join, as the refresh can't end while one is held.
  h.pages.release();
  refresh.join();
  ASSERT_TRUE(refreshed->ok()) << refreshed->error().message();
  EXPECT_NE(find(*h.desktop->GetCatalog("cn"), "MG8K4CH/A"), nullptr);
}

TEST(RefreshCatalog, BoundInTheBridge) {
  Harness h;
  Bridge bridge;
  registerDesktopMethods(bridge, *h.desktop);
  auto r = bridge.call("RefreshCatalog", Json::array({"sg"}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)["areas"].size(), 7u);
  bool found = false;
  // The page's postal code of a store that the built-in list names without one.
  for (const auto& s : (*r)["stores"]) {
    found = found || (s["StoreNumber"] == "R633" && s["District"] == "018972");
  }
  EXPECT_TRUE(found);
  // The same call made again now fails at the store page, to show that the error text passes
  // through the bridge unchanged.
  h.pages.script("", kStoreListRoute, fakes::SiteAnswer::html("busy", 503));
  auto failed = bridge.call("RefreshCatalog", Json::array({"sg"}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "门店：门店目录 HTTP 503");
}

}  // namespace
}  // namespace tingchao
