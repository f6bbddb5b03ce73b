/*
 * Checks colour translation, store and product merging, catalog order, the document loaders,
 * StoreService, the cache files and the full build. The loader tests put files of different sizes
 * in temporary folders, so the number of entries tells which source answered. Cache tests use
 * settings files in temporary folders, which puts the cache beside them. Diagnostic lines are
 * caught by swapping the process-wide sink, which each test must put back before its line buffer
 * goes away.
 */
#include "catalog/catalog_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/diag.h"
#include "base/files.h"
#include "base/text.h"
#include "catalog/builtin_data.h"
#include "catalog/colors.h"
#include "catalog/loaders.h"
#include "catalog/merge.h"
#include "tests/fakes/test_env.h"
#include "tests/support/files.h"

namespace tingchao {
namespace {

using support::readTextFile;
using support::writeTextFile;

// Collects diagnostic lines (without their time prefix) while alive.
class DiagLines {
 public:
  // The sink keeps a pointer to this object, so the object must stay where it is while installed.
  // Nested collectors have to end in reverse order, as each puts back the sink it found.
  DiagLines() {
    old_ = setDiagSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~DiagLines() { setDiagSink(old_); }
  // Searches for a part of a line, so a test can leave out the end of a message that comes from
  // elsewhere.
  bool has(const std::string& text) const {
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  DiagSink old_;
  std::vector<std::string> lines_;
};

// ---- colours ----

TEST(Colors, VocabularyHas46UniqueKeys) {
  const auto& table = colorVocabulary();
  EXPECT_EQ(table.size(), 46u);
  std::set<std::string_view> keys;
  for (const auto& [k, v] : table) EXPECT_TRUE(keys.insert(k).second) << k;
}

// A key found inside a longer text replaces the whole text: "铝金属 · silver · GPS" becomes just
// "银色". Text without a known key, such as "Lavender", comes back unchanged, and so do the Chinese
// display names.
TEST(Colors, TranslateColor) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Black", "黑色"},
      {"Midnight Black", "午夜色"},  // "Midnight" is longer than "Black"
      {"Product Red", "红色"},
      {"Red", "红色"},
      {"黑色", "黑色"},
      {"Deep Blue", "蓝色"},
      {"BLACK TITANIUM", "黑色钛金属"},  // longest key wins, any letter case
      {"black", "黑色"},                 // not exact: found by the search
      {"Braided Solo Loop Pride", "编织单圈表带"},
      {"铝金属 · silver · GPS", "银色"},
      {"Cosmic Orange", "橙色"},
      {"Lavender", "Lavender"},
      {"Natural Titanium", "原色钛金属"},
      {"Titanium", "钛金属色"},
      // Equal lengths: "Leather Link" and "Leather Loop" (12) beat "Leather";
      // the first in byte order of the two wins when both occur.
      {"Leather Loop / Leather Link", "皮革链式表带"},
  };
  for (const auto& c : cases) EXPECT_EQ(translateColor(c.in), c.out) << c.in;
  // The build and the product merge use this function; for a plain English name it gives the
  // vocabulary's word.
  EXPECT_EQ(NormalizeProductColor("Starlight"), "星光色");
}

// ---- merges ----

TEST(MergeStores, KnownStoresKeepPlaceAndValuesNewOnesFollow) {
  std::vector<Store> base = {{"R1", "A-1", "P1", "C1", "D1"}, {"R2", "B-2", "P2", "C2", "D2"}};
  std::vector<Store> incoming = {
      {"R2", "", "", "New City", ""},  // empty values never erase
      {"", "nameless", "", "", ""},    // dropped
      {"R3", "N-3", "", "", "99999"},  // appended
      {"R3", "N-3b", "P3", "", ""},    // a later duplicate updates the appended one
  };
  // A copy to compare with afterwards: the merge must give its result as a new list and leave base
  // alone.
  const std::vector<Store> before = base;
  // R2 takes only the new city. R3 is appended with "99999" in its last field; its second entry
  // then changes the name and fills in the province, but its empty last field does not clear
  // "99999".
  auto merged = mergeStores(base, incoming);
  EXPECT_EQ(base, before);
  EXPECT_EQ(merged, (std::vector<Store>{{"R1", "A-1", "P1", "C1", "D1"},
                                        {"R2", "B-2", "P2", "New City", "D2"},
                                        {"R3", "N-3b", "P3", "", "99999"}}));
}

// Duplicates in base are not folded together: both stay, and an update for that number reaches
// only the last one.
TEST(MergeStores, DuplicateInBaseUpdatesTheLaterEntry) {
  std::vector<Store> base = {{"R1", "first", "", "", ""}, {"R1", "second", "", "", ""}};
  auto merged = mergeStores(base, {{"R1", "", "P", "", ""}});
  // Stops on a wrong size, since the next lines index both entries.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].Province, "");
  EXPECT_EQ(merged[1].Province, "P");
}

// Entries are matched by part number. Unlike a store, a matched product is replaced whole, so the
// empty path of the incoming W wipes the old one.
TEST(MergeProducts, IncomingReplacesWholeNormalisesAndSorts) {
  std::vector<ProductInfo> base = {
      {"iPhone 16", "128GB", "黑色", "A", "iphone16", ""},
      {"Apple Watch SE 3", "40mm", "old", "W", "watchse3", "/shop/buy-watch/apple-watch-se/x"},
  };
  std::vector<ProductInfo> incoming = {
      {"Apple Watch SE 3", "40mm", "Midnight", "W", "watchse3", ""},  // empties the path
      {"iPhone 16", "256GB", "Teal", "", "iphone16", ""},             // no code: dropped
      {"iPhone 18 Pro Max", "1TB", "Deep Blue", "B", "iphone18promax", ""},
  };
  const auto before = base;
  // Three entries remain: W with its new values, A as it was and B added. They come out in catalog
  // order, not in the order of either input.
  auto merged = mergeProducts(base, incoming);
  EXPECT_EQ(base, before);
  EXPECT_EQ(merged, (std::vector<ProductInfo>{
                        {"Apple Watch SE 3", "40mm", "午夜色", "W", "watchse3", ""},
                        {"iPhone 16", "128GB", "黑色", "A", "iphone16", ""},
                        {"iPhone 18 Pro Max", "1TB", "蓝色", "B", "iphone18promax", ""},
                    }));
}

// Only incoming colours are translated: base entries that stay keep theirs.
TEST(MergeProducts, BaseColoursAreKept) {
  std::vector<ProductInfo> base = {{"iPhone 16", "128GB", "Black", "A", "iphone16", ""},
                                   {"iPhone 16", "256GB", "Teal", "C", "iphone16", ""}};
  // Part number B is new although C has the same model and capacity, so both stay. "Teal" sorts
  // ahead of "黑色" because ASCII bytes are lower than those of Chinese characters.
  std::vector<ProductInfo> incoming = {{"iPhone 16", "256GB", "Black", "B", "iphone16", ""}};
  auto merged = mergeProducts(base, incoming);
  EXPECT_EQ(merged, (std::vector<ProductInfo>{
                        {"iPhone 16", "128GB", "Black", "A", "iphone16", ""},
                        {"iPhone 16", "256GB", "Teal", "C", "iphone16", ""},
                        {"iPhone 16", "256GB", "黑色", "B", "iphone16", ""},
                    }));
}

TEST(CatalogOrder, ByteOrderOfModelCapacityColour) {
  std::vector<ProductInfo> p = {
      {"iPhone 18 Pro", "256GB", "银色"}, {"iPhone 18 Pro Max", "256GB", "银色"},
      {"iPhone 18 Pro", "512GB", "银色"}, {"iPhone 18 Pro", "1TB", "银色"},
      {"iPhone 18 Pro", "2TB", "银色"},   {"Apple Watch SE 3", "40mm", "x"},
      {"iPhone 16", "128GB", "黑色"},     {"iPhone 16", "128GB", "白色"},
  };
  // Capacities are compared as text and not by size, which puts 1TB before 256GB and 2TB before
  // 512GB.
  sortCatalogProducts(p);
  std::vector<std::string> got;
  for (const auto& x : p) got.push_back(x.Model + "|" + x.Capacity + "|" + x.Color);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Apple Watch SE 3|40mm|x",
                     "iPhone 16|128GB|白色",  // U+767D before U+9ED1
                     "iPhone 16|128GB|黑色",
                     "iPhone 18 Pro Max|256GB|银色",  // a blank sorts before a digit
                     "iPhone 18 Pro|1TB|银色",
                     "iPhone 18 Pro|256GB|银色",
                     "iPhone 18 Pro|2TB|银色",
                     "iPhone 18 Pro|512GB|银色",
                 }));
  // The joined text decides, not the fields one by one.
  EXPECT_TRUE(catalogProductLess({"ab", "", "c"}, {"a", "bd", ""}));
  // Both sides join to "abc", so neither is less than the other. In the line above, "abc" comes
  // before "abd", although the model "ab" alone would sort after "a".
  EXPECT_FALSE(catalogProductLess({"a", "b", "c"}, {"ab", "", "c"}));
}

// ---- loaders ----

struct Sources {
  // Two separate folders let a test place a file in one, the other or both, and so see the order
  // of the search.
  fakes::TempDir exe, work;
  std::string badDoc = "{not json";
  // With builtin false both built-in lookups stay unset, and the test can put in its own.
  DataSources make(bool builtin = true) const {
    DataSources s;
    s.executableDir = exe.str();
    s.workingDir = work.str();
    if (builtin) {
      s.builtinStore = GetStoreData;
      s.builtinProduct = GetProductData;
    }
    return s;
  }
};

const char* kOneProduct =
    R"({"update_time":"x","area_code":"cn","products":{"G":[{"Model":"M","Capacity":"1TB","Color":"c","Code":"P1"}]}})";

// The file holds a single store, so a count of 46 shows that the built-in document answered.
TEST(LoadStoreData, BuiltinWinsOverAFile) {
  Sources src;
  writeTextFile(src.work.str() + "/data/store/store_cn.json",
                R"({"area_code":"cn","stores":[{"StoreNumber":"R999"}]})");
  DiagLines diag;
  auto d = LoadStoreData("cn", src.make());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Stores.size(), 46u);
  EXPECT_TRUE(diag.has("Loaded embedded store data for cn: 46 stores"));
}

TEST(LoadStoreData, AreaWithoutDocumentReadsTheWorkingFolder) {
  Sources src;
  std::string path = src.work.str() + "/data/store/store_sg.json";
  // The area sg has no built-in store document, so the loader goes on to the working folder; the
  // error names the full path it tried there.
  auto missing = LoadStoreData("sg", src.make());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "store data file not found: " + path);

  // The key is in lower case on purpose: it must still fill StoreNumber.
  writeTextFile(path, R"({"update_time":"","area_code":"sg","stores":[{"storenumber":"R669"}]})");
  DiagLines diag;
  auto found = LoadStoreData("sg", src.make());
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->Stores.size(), 1u);
  EXPECT_EQ(found->Stores[0].StoreNumber, "R669");
  EXPECT_TRUE(diag.has("Loaded 1 stores for sg from store_data directory"));

  // JSON that breaks off in the middle. The parser's message must come through as it is, without a
  // "store data" prefix.
  writeTextFile(path, "[1,");
  auto bad = LoadStoreData("sg", src.make());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().find("store data"), std::string::npos);  // unchanged JSON error

  DataSources noCwd = src.make();
  // workingDir holds either a path or an error. With an error there is no place to look for the
  // file, so the load fails and the cause is appended to the message.
  noCwd.workingDir = Error("getwd: no such file or directory");
  auto lost = LoadStoreData("sg", noCwd);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().message(),
            "failed to get current directory: getwd: no such file or directory");
}

TEST(LoadStoreData, CorruptBuiltinDocument) {
  DataSources s;
  // Stands in for the built-in lookup. The brace without a proper key cannot be parsed, and the
  // message must name both the embedded source and the area.
  s.builtinStore = [](std::string_view) { return std::optional<std::string_view>("{x"); };
  auto d = LoadStoreData("cn", s);
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(startsWith(d.error().message(), "failed to unmarshal embedded store data for cn: "));
}

// The number of products tells the source: 79 from the built-in document, 1 from the working
// folder and 2 from beside the executable.
TEST(LoadProductData, ExecutableFolderThenWorkingFolderThenBuiltin) {
  Sources src;
  {
    DiagLines diag;
    auto d = LoadProductData("cn", src.make());
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->flatten().size(), 79u);
    EXPECT_TRUE(diag.has("Loaded embedded product data for cn"));
  }
  std::string workFile = src.work.str() + "/data/product/product_data_cn.json";
  // Products are searched in the opposite order to stores: a file here wins over the built-in
  // document.
  writeTextFile(workFile, kOneProduct);
  {
    DiagLines diag;
    auto d = LoadProductData("cn", src.make());
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->flatten().size(), 1u);
    EXPECT_TRUE(diag.has("Loaded product data for cn from " + workFile));
  }
  // Beside the executable wins; keys in any letter case.
  std::string exeFile = src.exe.str() + "/data/product/product_data_cn.json";
  writeTextFile(
      exeFile,
      R"({"UPDATE_TIME":"","AREA_CODE":"cn","PRODUCTS":{"a":[{"code":"E1"},{"CODE":"E2"}]}})");
  // Both files exist now. Two products mean that the executable's folder was asked first, and E2
  // that "code" and "CODE" are read alike.
  auto d = LoadProductData("cn", src.make());
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->flatten().size(), 2u);
  EXPECT_EQ(d->flatten()[1].Code, "E2");

  // A corrupt file ends the lookup although a built-in document exists.
  writeTextFile(exeFile, "{corrupt");
  // Neither the good file in the working folder nor the built-in document may hide the damage.
  auto bad = LoadProductData("cn", src.make());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(startsWith(bad.error().message(), "failed to parse product data " + exeFile + ": "))
      << bad.error().message();
}

TEST(LoadProductData, UnreadableFileStopsTheLookup) {
  Sources src;
  // A folder where the file should be cannot be read, even by root.
  std::filesystem::create_directories(src.exe.str() + "/data/product/product_data_cn.json");
  // A good file in the next place to be searched: if the lookup went on after the read error, the
  // load would succeed.
  writeTextFile(src.work.str() + "/data/product/product_data_cn.json", kOneProduct);
  auto d = LoadProductData("cn", src.make());
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().message().find("product_data_cn.json"), std::string::npos);
  // The failure has to be reported as a read error, as no text was ever parsed.
  EXPECT_EQ(d.error().message().find("failed to parse"), std::string::npos);
}

TEST(LoadProductData, MissingAndCorruptBuiltin) {
  Sources src;
  // No area has the code xx, so both folders and the built-in lookup come up empty. Only then is
  // the area reported as not found.
  auto none = LoadProductData("xx", src.make());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "product data not found for area xx");

  DataSources s = src.make(false);
  // A complete array with a stray character after it: the parser must reject trailing text and not
  // stop at the closing bracket.
  s.builtinProduct = [](std::string_view) { return std::optional<std::string_view>("[]x"); };
  auto bad = LoadProductData("cn", s);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(
      startsWith(bad.error().message(), "failed to unmarshal embedded product data for cn: "));
}

// A working folder that cannot be determined is passed over here, while LoadStoreData fails on it
// when there is no built-in document.
TEST(LoadProductData, UnknownExecutableAndWorkingFolder) {
  DataSources s;
  s.workingDir = Error("gone");
  s.builtinProduct = GetProductData;
  auto d = LoadProductData("jp", s);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->AreaCode, "jp");
}

// ---- store service ----

TEST(StoreService, LoadsOnceAndFallsBack) {
  int loads = 0;
  // Gives one of three answers by code: a list for cn, a document without stores for jp, and an
  // error for the rest. The counter shows when ByArea really calls the loader.
  StoreService svc([&loads](std::string_view code) -> Result<StoreData> {
    ++loads;
    if (code == "cn") return StoreData{"", "cn", {{"R1", "x-1", "", "", ""}}};
    if (code == "jp") return StoreData{"", "jp", {}};
    return Error("store data file not found: /w/data/store/store_" + std::string(code) + ".json");
  });
  DiagLines diag;
  EXPECT_EQ(svc.ByArea(*areaFor("cn")).size(), 1u);
  // Answered from the kept list, so the counter stays at 1.
  EXPECT_EQ(svc.ByArea(*areaFor("cn")).size(), 1u);
  EXPECT_EQ(loads, 1);

  auto sg = svc.ByArea(*areaFor("sg"));
  // The loader's error leads to the fallback list, which is looked up by locale and not by the
  // short code.
  EXPECT_EQ(sg, fallbackStores().at("en_SG"));
  EXPECT_TRUE(diag.has("Failed to load store data for sg: store data file not found: "));
  svc.ByArea(*areaFor("sg"));
  EXPECT_EQ(loads, 2);  // the fallback list is kept too

  // An empty document counts as a failure.
  EXPECT_EQ(svc.ByArea(*areaFor("jp")).size(), 9u);

  // A locale without a fallback entry gives an empty list, which is not kept.
  Area other{"其他", "xx_XX", "xx"};
  // An empty answer is not kept, so both calls reach the loader.
  EXPECT_TRUE(svc.ByArea(other).empty());
  EXPECT_TRUE(svc.ByArea(other).empty());
  // One load each for cn, sg and jp, and two for xx.
  EXPECT_EQ(loads, 5);
}

// ---- cache files ----

TEST(CatalogCache, WriteThenReadBack) {
  fakes::TempDir dir;
  // None of these folders exist yet, so the write has to make the parents too. As this is not the
  // usual settings file, the cache goes beside it.
  std::string settings = dir.str() + "/Corvanto/Tingchao2/settings.json";
  std::vector<Store> stores = {{"R2", "b", "", "", ""}, {"R1", "a", "", "", ""}};
  std::vector<ProductInfo> products = {
      {"iPhone 16", "128GB", "白色", "P2", "iphone16", ""},
      {"Apple Watch SE 3", "40mm", "x", "W1", "watchse3", "/shop/buy-watch/apple-watch-se"},
      {"iPhone 16", "128GB", "粉色", "P1", "iphone16", ""},
  };
  // The products go in as P2, W1, P1. The document holds W1 in the first group and P2, P1 in the
  // second, since 白 (U+767D) sorts before 粉 (U+7C89).
  ASSERT_TRUE(writeCatalogCache(settings, "cn", stores, products, "2026-09-20T10:15:30+08:00"));

  std::string folder = dir.str() + "/Corvanto/Tingchao2/catalogs";
  EXPECT_EQ(catalogCacheDir(settings), folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* name : {"/cn.json", "/cn-stores.json"}) {
    ASSERT_EQ(::stat((folder + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  auto text = readFile(folder + "/cn.json");
  ASSERT_TRUE(text.ok());
  // A line break is not allowed even at the end of the file.
  EXPECT_EQ(text->find('\n'), std::string::npos);  // compact
  EXPECT_EQ(
      *text,
      R"({"update_time":"2026-09-20T10:15:30+08:00","area_code":"cn","products":{"Apple Watch SE 3":[{"Model":"Apple Watch SE 3","Capacity":"40mm","Color":"x","Code":"W1","Type":"watchse3","PurchasePath":"/shop/buy-watch/apple-watch-se"}],"iPhone 16":[{"Model":"iPhone 16","Capacity":"128GB","Color":"白色","Code":"P2","Type":"iphone16","PurchasePath":""},{"Model":"iPhone 16","Capacity":"128GB","Color":"粉色","Code":"P1","Type":"iphone16","PurchasePath":""}]}})");

  auto cached = readProductCache(settings, "cn");
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->flatten().size(), 3u);
  auto cachedStores = readStoreCache(settings, "cn");
  ASSERT_TRUE(cachedStores.has_value());
  // Stores come back as they were given, R2 before R1: only products are sorted for the cache.
  EXPECT_EQ(*cachedStores, stores);
}

// To be usable, a document must carry the code in the same letter case and hold at least one
// group. A missing "products" key counts as no groups, and a list in its place is refused.
TEST(CatalogCache, UnusableProductCachesAreIgnored) {
  fakes::TempDir dir;
  std::string settings = dir.str() + "/settings.json";
  std::string path = productCachePath(settings, "cn");
  struct Case {
    const char* content;
    bool usable;
  } cases[] = {
      {R"({"area_code":"cn","products":{"G":[{"Code":"A"}]}})", true},
      {R"({"area_code":"hk","products":{"G":[{"Code":"A"}]}})", false},
      {R"({"area_code":"CN","products":{"G":[{"Code":"A"}]}})", false},
      {R"({"area_code":"cn","products":{}})", false},
      {R"({"area_code":"cn"})", false},
      {R"({"area_code":"cn","products":[]})", false},
      {"not json", false},
  };
  EXPECT_FALSE(readProductCache(settings, "cn").has_value());  // no file
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the reader may not remember an earlier result.
    // writeTextFile also has to make the catalogs folder, as nothing else here does.
    writeTextFile(path, c.content);
    EXPECT_EQ(readProductCache(settings, "cn").has_value(), c.usable) << c.content;
  }
  // The store cache must be a bare array; one wrapped in an object, as in the built-in documents,
  // is refused.
  writeTextFile(storeCachePath(settings, "cn"), R"({"stores":[]})");
  EXPECT_FALSE(readStoreCache(settings, "cn").has_value());
}

// A cache file that cannot be read or decoded is kept as "<file>.corrupt"
// (an older copy replaced) with a diagnostic line; a readable document of
// another area is only ignored.
TEST(CatalogCache, DamagedCacheFilesAreKeptAside) {
  struct Case {
    const char* file;  // "products" or "stores"
    const char* content;
    bool damaged;
  } cases[] = {
      {"products", "{\"area_code\":\"cn\",\"produ", true},
      {"products", R"({"area_code":"cn","products":{"G":"x"}})", true},
      {"products", R"({"area_code":"hk","products":{"G":[{"Code":"A"}]}})", false},
      {"stores", "[{\"StoreNumber\":", true},
      {"stores", R"({"stores":[]})", true},
      {"stores", R"([{"StoreNumber":"R1"}])", false},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's .corrupt file from being taken for the next
    // one's.
    fakes::TempDir dir;
    const std::string settings = dir.str() + "/settings.json";
    const bool products = std::string(c.file) == "products";
    const std::string path =
        products ? productCachePath(settings, "cn") : storeCachePath(settings, "cn");
    // Put there beforehand so that both outcomes show: a damaged file must replace this text, and
    // an intact one must leave it.
    writeTextFile(path + ".corrupt", "older");
    writeTextFile(path, c.content);
    std::vector<std::string> lines;
    // The sink writes to a local vector by reference, so the previous sink must be back in place
    // before the vector goes out of scope at the end of each round.
    DiagSink previous = setDiagSink([&](std::string_view l) { lines.emplace_back(l); });
    if (products) {
      EXPECT_FALSE(readProductCache(settings, "cn")) << c.content;
    } else {
      // Only the effects matter here, as the intact store list does return a value.
      readStoreCache(settings, "cn");
    }
    setDiagSink(previous);
    EXPECT_EQ(readTextFile(path + ".corrupt"), c.damaged ? c.content : "older") << c.content;
    // One line for damage and none otherwise: a document of another area is passed over silently.
    EXPECT_EQ(lines.size(), c.damaged ? 1u : 0u) << c.content;
    // The second condition keeps lines[0] from being read when the count above was already wrong.
    if (c.damaged && !lines.empty()) {
      EXPECT_NE(lines[0].find("kept as " + path + ".corrupt"), std::string::npos) << lines[0];
    }
  }
}

// A cache file that cannot be read at all is moved aside whole.
TEST(CatalogCache, UnreadableCacheFileIsMovedAside) {
  fakes::TempDir dir;
  const std::string settings = dir.str() + "/settings.json";
  const std::string path = productCachePath(settings, "cn");
  std::filesystem::create_directories(path);  // read fails: a folder
  std::vector<std::string> lines;
  DiagSink previous = setDiagSink([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_FALSE(readProductCache(settings, "cn"));
  setDiagSink(previous);
  // There was no text to copy, so the entry itself must have been renamed: the old path is gone,
  // and the copy is still a folder.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_directory(path + ".corrupt"));
  // A single line means that the read error and the move are reported together, not one by one.
  ASSERT_EQ(lines.size(), 1u);
}

TEST(CatalogCache, WriteFailuresAreReturned) {
  fakes::TempDir dir;
  // A plain file takes the name of the cache folder, so making the folder fails before either
  // cache file is written.
  writeTextFile(dir.str() + "/catalogs", "a file where the folder should be");
  auto s = writeCatalogCache(dir.str() + "/settings.json", "cn", {}, {}, "t");
  ASSERT_FALSE(s.ok());
  // Only the name is checked, because the rest of the message depends on the system.
  EXPECT_NE(s.error().message().find("catalogs"), std::string::npos);
}

// ---- the build ----

TEST(BuildCatalog, BuiltinDataInCatalogOrder) {
  // An own instance instead of storeService(), so lists kept by other tests cannot reach this one.
  StoreService svc;
  // The empty settings path turns off both the taking over of earlier files and the reading of
  // caches, so the counts below are those of the loaded documents alone.
  auto c = buildCatalog(*areaFor("us"), "", svc);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Areas, SupportedAreas());
  EXPECT_EQ(c->Stores.size(), 271u);
  ASSERT_EQ(c->Products.size(), 79u);
  // Uses the comparison that the sort itself uses, so this checks that the build sorted at all;
  // the order as such is tested in CatalogOrder.
  EXPECT_TRUE(std::is_sorted(c->Products.begin(), c->Products.end(), catalogProductLess));
  // In byte order the capital A of "Apple Watch" comes before the small i of "iPhone".
  EXPECT_TRUE(startsWith(c->Products.front().Model, "Apple Watch"));
}

}  // namespace
}  // namespace tingchao
