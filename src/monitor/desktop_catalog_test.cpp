// GetCatalog: the first build of an area from built-in data and the cache,
// the in-memory answer afterwards, and the cache rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/diag.h"
#include "catalog/builtin_data.h"
#include "catalog/catalog_service.h"
#include "catalog/merge.h"
#include "monitor/desktop.h"
#include "tests/fakes/recording_shell.h"
#include "tests/fakes/test_env.h"
#include "tests/support/desktop_harness.h"

namespace tingchao {
namespace {

// Creates the parent folders first, since std::ofstream does not. The temporary stream closes with
// the statement, so a loader called next sees the whole text.
void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

using testing::StartedDesktop;

// Counts diagnostic lines that contain a text.
class DiagCounter {
 public:
  // The sink captures this, so the counter must stay where it was built. While it is installed,
  // lines go to it and are not passed on to the former sink.
  explicit DiagCounter(std::string text) : text_(std::move(text)) {
    old_ = setDiagSink([this](std::string_view line) {
      if (line.find(text_) != std::string_view::npos) ++n_;
    });
  }
  // Puts the former sink back, so nested counters have to end in reverse order, as local variables
  // do.
  ~DiagCounter() { setDiagSink(old_); }
  int count() const { return n_; }

 private:
  std::string text_;
  DiagSink old_;
  // Atomic because two threads may write diagnostic lines at once, as in
  // TwoThreadsBuildAnAreaOnce.
  std::atomic<int> n_{0};
};

// Runs the test body from a working folder of its own, so files under
// data/ there are seen by the loaders.
class InFolder {
 public:
  // The working folder belongs to the whole process, so relative paths in every thread change with
  // it until the destructor restores the old one.
  explicit InFolder(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// A single product, so a list of 1 shows that the cache was used and 79 that the built-in data
// was. "Teal" is there for the check of colour names.
const char* kOneVariantCache =
    R"({"update_time":"2026-09-20T10:15:30+08:00","area_code":"cn","products":{"iPhone 16":[{"Model":"iPhone 16","Capacity":"256GB","Color":"Teal","Code":"MYX13CH/A","Type":"iphone16","PurchasePath":""}]}})";

TEST(GetCatalog, FirstBuildFromBuiltinDataThenFromMemory) {
  fakes::ConfigHome home;
  StartedDesktop s;
  // This line is written when the embedded product data is loaded, so its count tells a build from
  // an answer out of memory.
  DiagCounter loads("Loaded embedded product data for cn");
  auto c = s.desktop->GetCatalog("cn");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->Areas, SupportedAreas());
  ASSERT_EQ(c->Stores.size(), 46u);
  // Document order, not sorted.
  StoreData doc;
  ASSERT_TRUE(fromJson(*parseJson(*GetStoreData("cn")), doc));
  EXPECT_EQ(c->Stores, doc.Stores);
  ASSERT_EQ(c->Products.size(), 79u);
  EXPECT_TRUE(std::is_sorted(c->Products.begin(), c->Products.end(), catalogProductLess));
  EXPECT_EQ(loads.count(), 1);

  // A cache written now is not read: the area comes from memory.
  writeText(home.appDir() + "/catalogs/cn.json", kOneVariantCache);
  auto again = s.desktop->GetCatalog("cn");
  ASSERT_TRUE(again.ok());
  // Had the new file been read, the list would have shrunk from 79 products to 1.
  EXPECT_EQ(again->Products, c->Products);
  EXPECT_EQ(again->Stores, c->Stores);
  EXPECT_EQ(loads.count(), 1);
}

// Codes must match exactly: upper case, an empty code and a trailing space are refused just like
// an unknown area.
TEST(GetCatalog, UnsupportedCodes) {
  fakes::ConfigHome home;
  StartedDesktop s;
  for (const char* code : {"CN", "", "tw", "cn "}) {
    auto c = s.desktop->GetCatalog(code);
    ASSERT_FALSE(c.ok()) << code;
    EXPECT_EQ(c.error().message(), "不支持的地区");
  }
}

// Each half has its own configuration folder and Desktop, because a catalog already in memory
// would hide the store file.
TEST(GetCatalog, SingaporeUsesTheFallbackStoresOrTheirMergeWithTheCache) {
  {
    fakes::ConfigHome home;
    StartedDesktop s;
    auto c = s.desktop->GetCatalog("sg");
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_EQ(c->Stores, fallbackStores().at("en_SG"));
    EXPECT_EQ(c->Products.size(), 79u);
  }
  {
    fakes::ConfigHome home;
    writeText(home.appDir() + "/catalogs/sg-stores.json",
              R"([{"StoreNumber":"R633","CityStoreName":"","Province":"","City":"Singapore",
                   "District":"018972"},{"StoreNumber":"R736","CityStoreName":"Singapore-Jewel Changi Airport"},
                  {"StoreNumber":"R999","CityStoreName":"Singapore-Elsewhere"}])");
    StartedDesktop s;
    auto c = s.desktop->GetCatalog("sg");
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c->Stores.size(), 4u);
    // The cached name of R633 is empty and so does not overwrite the known one, whereas R736 below
    // takes its cached name.
    EXPECT_EQ(c->Stores[1], (Store{"R633", "新加坡-滨海湾金沙", "", "Singapore", "018972"}));
    EXPECT_EQ(c->Stores[2], (Store{"R736", "Singapore-Jewel Changi Airport", "", "", ""}));
    EXPECT_EQ(c->Stores[3].StoreNumber, "R999");
  }
}

// A usable cache replaces the product list instead of being merged into it. One for another area,
// without groups or not readable as JSON is ignored without an error, which leaves the 79 built-in
// products. The store list stays at 46 in each case.
TEST(GetCatalog, ProductCacheRules) {
  struct Case {
    const char* name;
    std::string content;
    size_t products;
  } cases[] = {
      {"usable: replaces the whole list", kOneVariantCache, 1},
      {"another area", R"({"area_code":"hk","products":{"G":[{"Code":"A"}]}})", 79},
      {"no groups", R"({"area_code":"cn","products":{}})", 79},
      {"not JSON", "{", 79},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ConfigHome home;
    writeText(home.appDir() + "/catalogs/cn.json", c.content);
    StartedDesktop s;
    auto cat = s.desktop->GetCatalog("cn");
    ASSERT_TRUE(cat.ok());
    EXPECT_EQ(cat->Products.size(), c.products);
    EXPECT_EQ(cat->Stores.size(), 46u);
  }
  // The cached colour is normalised like any other.
  fakes::ConfigHome home;
  writeText(home.appDir() + "/catalogs/cn.json", kOneVariantCache);
  StartedDesktop s;
  EXPECT_EQ(s.desktop->GetCatalog("cn")->Products.at(0).Color, "深青色");
}

TEST(GetCatalog, StoreCacheIsMergedOverTheBuiltinList) {
  fakes::ConfigHome home;
  writeText(home.appDir() + "/catalogs/cn-stores.json",
            R"([{"StoreNumber":"R683","CityStoreName":"上海-环球港新","Province":""},
                {"StoreNumber":"R999","CityStoreName":"上海-新店"},{"StoreNumber":""}])");
  StartedDesktop s;
  auto c = s.desktop->GetCatalog("cn");
  ASSERT_TRUE(c.ok());
  // 46 built-in stores plus R999 make 47: R683 updates its existing entry, and the entry with an
  // empty number is dropped.
  ASSERT_EQ(c->Stores.size(), 47u);
  auto r683 = std::find_if(c->Stores.begin(), c->Stores.end(),
                           [](const Store& st) { return st.StoreNumber == "R683"; });
  ASSERT_NE(r683, c->Stores.end());
  // Only the name changes. The empty province and the absent city and district in the cache leave
  // the built-in values in place.
  EXPECT_EQ(*r683, (Store{"R683", "上海-环球港新", "上海", "上海", "200062"}));
  EXPECT_EQ(c->Stores.back().StoreNumber, "R999");
}

// A product file under data/ in the working folder takes precedence over the embedded data, and a
// corrupt one is an error rather than a reason to fall back. A usable product cache still gives a
// catalog.
TEST(GetCatalog, CorruptProductFileFailsUnlessTheCacheRescues) {
  fakes::TempDir work;
  writeText(work.str() + "/data/product/product_data_cn.json", "{corrupt");
  InFolder in(work.str());
  {
    fakes::ConfigHome home;
    StartedDesktop s;
    auto c = s.desktop->GetCatalog("cn");
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.error().message().find("failed to parse product data "), std::string::npos);
    // Nothing was stored: once the file is fixed, the next call builds.
    std::filesystem::remove(work.str() + "/data/product/product_data_cn.json");
    EXPECT_TRUE(s.desktop->GetCatalog("cn").ok());
    // Puts the corrupt file back so that the second half meets the same failure, this time with a
    // cache present.
    writeText(work.str() + "/data/product/product_data_cn.json", "{corrupt");
  }
  fakes::ConfigHome home;
  writeText(home.appDir() + "/catalogs/cn.json", kOneVariantCache);
  StartedDesktop s;
  auto c = s.desktop->GetCatalog("cn");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->Products.size(), 1u);
}

TEST(GetCatalog, WithoutAConfigurationFolderUsesBuiltinDataOnly) {
  fakes::TempDir dir;
  // A relative folder is ignored, and without a home folder there is none.
  fakes::ScopedEnv config("XDG_CONFIG_HOME", "relative/path");
  fakes::ScopedEnv home("HOME", std::nullopt);
  StartedDesktop s;
  // With no settings path there is no catalogs folder to look in, and the build must still
  // succeed.
  EXPECT_EQ(s.desktop->settingsPath(), "");
  auto c = s.desktop->GetCatalog("jp");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Stores.size(), 10u);
  EXPECT_EQ(c->Products.size(), 79u);
}

// CatalogCache::get holds its lock from the lookup through the build, so the second thread waits
// and then finds the stored catalog. If the lock were released in between, both could build and
// the count could reach 2.
TEST(GetCatalog, TwoThreadsBuildAnAreaOnce) {
  fakes::ConfigHome home;
  StartedDesktop s;
  DiagCounter loads("Loaded embedded product data for uk");
  // Both start as errors, so a thread that stored no catalog fails the checks. Each thread writes
  // its own variable, and both are read after the joins.
  Result<Catalog> a = Error(""), b = Error("");
  std::thread t1([&] { a = s.desktop->GetCatalog("uk"); });
  std::thread t2([&] { b = s.desktop->GetCatalog("uk"); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->Stores, b->Stores);
  EXPECT_EQ(a->Products, b->Products);
  EXPECT_EQ(a->Stores.size(), 40u);
  EXPECT_EQ(loads.count(), 1);
}

}  // namespace
}  // namespace tingchao
