/*
 * Checks the store directory parser against a recorded store-list page and against small pages
 * built by hand. The recorded page covers the choice of locale, the order of stores and the
 * mapping of fields, and is also inflated to several megabytes and cut at many points. The
 * hand-made pages each carry one defect and pin the message it leads to. No network or clock is
 * involved, since the parser takes the page as text.
 */
#include "catalog/store_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/fixture_pages.h"

namespace tingchao {
namespace {

using fixtures::inflatePage;
using fixtures::readFixturePage;

std::vector<std::string> numbers(const std::vector<Store>& stores) {
  std::vector<std::string> out;
  for (const Store& s : stores) out.push_back(s.StoreNumber);
  return out;
}

// Puts the JSON into the smallest page the parser accepts. The type attribute after the id shows
// that further attributes may follow it in the tag.
std::string pageWith(const std::string& script) {
  return "<html><body><script id=\"__NEXT_DATA__\" type=\"application/json\">" + script +
         "</script></body></html>";
}

TEST(ParseStoreDirectory, ReadsEveryLocaleOfTheStoreListPage) {
  std::string page = readFixturePage("storelist.html");
  struct Case {
    const char* locale;
    std::vector<std::string> want;
  } cases[] = {
      // Groups of two entries of the locale, in page order; the store without
      // an ID and the one with a blank name are dropped.
      {"zh_CN", {"R320", "R448", "R389", "R705", "R577", "R484", "R580"}},
      {"zh_HK", {"R409", "R428"}},          // "States" with upper-case keys
      {"ja_JP", {"R091", "R718", "R079"}},  // "States" before "State"
      {"en_SG", {"R669", "R736", "R633"}},
      {"en_US", {"R095", "R824"}},
      {"en_GB", {"R092", "R363"}},
      {"en_AU", {"R238"}},
  };
  for (const auto& c : cases) {
    auto stores = parseStoreDirectory(page, c.locale);
    // The message names the locale, since the same lines run for all seven cases.
    ASSERT_TRUE(stores.ok()) << c.locale << ": " << stores.error().message();
    EXPECT_EQ(numbers(*stores), c.want) << c.locale;
  }
}

TEST(ParseStoreDirectory, MapsTheDirectoryFields) {
  // Store's values are listed as number, display name, province, city and district, and the
  // district holds the postal code.
  auto stores = parseStoreDirectory(readFixturePage("storelist.html"), "zh_CN");
  ASSERT_TRUE(stores.ok());
  // City and name trimmed in the display name, the city itself untouched.
  EXPECT_EQ((*stores)[0], (Store{"R320", "北京-三里屯", "北京", " 北京 ", "100027"}));
  // An empty city stays: the name begins with "-".
  EXPECT_EQ((*stores)[5], (Store{"R484", "-深圳益田假日广场", "广东", "", "518053"}));

  auto gb = parseStoreDirectory(readFixturePage("storelist.html"), "en_GB");
  ASSERT_TRUE(gb.ok());
  EXPECT_EQ((*gb)[1], (Store{"R363", "Aberdeen-Aberdeen", "Scotland", "Aberdeen", "AB11 5PN"}));
  auto hk = parseStoreDirectory(readFixturePage("storelist.html"), "zh_HK");
  ASSERT_TRUE(hk.ok());
  // Province and district are empty here: address parts that the directory does not give stay
  // blank and the store is still kept.
  EXPECT_EQ((*hk)[0], (Store{"R409", "Hong Kong-Causeway Bay", "", "Hong Kong", ""}));
}

TEST(ParseStoreDirectory, FindsTheScriptInALargeMessyPage) {
  // About 3 MiB of extra markup and 4 MiB of extra directory data. The size check below makes sure
  // the page really grew, as the test would otherwise pass on the small one.
  fixtures::Inflation how;
  how.markupBytes = 3 << 20;
  how.directoryBytes = 4 << 20;
  std::string page = inflatePage(readFixturePage("storelist.html"), how);
  ASSERT_GT(page.size(), 7u << 20);
  auto stores = parseStoreDirectory(page, "ja_JP");
  ASSERT_TRUE(stores.ok()) << stores.error().message();
  EXPECT_EQ(numbers(*stores), (std::vector<std::string>{"R091", "R718", "R079"}));
}

TEST(ParseStoreDirectory, Failures) {
  struct Case {
    const char* name;
    std::string page;
    std::string locale;
    std::string want;  // "" for the JSON reader's own message
  } cases[] = {
      {"no script", "<html><script id=\"other\">{}</script></html>", "zh_CN",
       "门店目录格式暂不支持"},
      {"unterminated script", "<script id=\"__NEXT_DATA__\">{\"props\":{}}", "zh_CN",
       "门店目录格式暂不支持"},
      {"other locale only",
       pageWith(
           R"({"props":{"pageProps":{"storeList":[{"locale":"zh_CN","states":[{"id":"R1","name":"a"}]}]}}})"),
       "zh_HK", "官网未返回该地区门店，已保留本地数据"},
      {"no usable store",
       pageWith(
           R"({"props":{"pageProps":{"storeList":[{"locale":"zh_HK","states":[{"id":"","name":"a"},{"id":"R2","name":" "}]}]}}})"),
       "zh_HK", "官网未返回该地区门店，已保留本地数据"},
      {"locale compared exactly",
       pageWith(
           R"({"props":{"pageProps":{"storeList":[{"locale":"zh_hk","states":[{"id":"R1","name":"a"}]}]}}})"),
       "zh_HK", "官网未返回该地区门店，已保留本地数据"},
      {"empty document", pageWith("{}"), "zh_CN", "官网未返回该地区门店，已保留本地数据"},
      {"bad JSON", pageWith(R"({"props": {"pageProps": )"), "zh_CN", ""},
      {"wrong type", pageWith(R"({"props":{"pageProps":{"storeList":{"locale":"zh_CN"}}}})"),
       "zh_CN", "json: cannot unmarshal object into field StoreList of type array"},
  };
  for (const auto& c : cases) {
    auto r = parseStoreDirectory(c.page, c.locale);
    ASSERT_FALSE(r.ok()) << c.name;
    // For broken JSON the wording after "json: " belongs to the reader, so just the prefix is
    // compared.
    if (!c.want.empty()) {
      EXPECT_EQ(r.error().message(), c.want) << c.name;
    } else {
      EXPECT_EQ(r.error().message().rfind("json: ", 0), 0u) << c.name << r.error().message();
    }
  }
}

TEST(ParseStoreDirectory, ACutPageFailsCleanly) {
  // The fetch reads at most 8 MiB: a longer page loses the end of its script.
  std::string page = readFixturePage("storelist.html");
  size_t script = page.find("__NEXT_DATA__");
  // Starts at the script's id and moves on 97 bytes at a time, which cuts tags, keys and
  // multi-byte characters at varying places without parsing the page once per byte.
  for (size_t cut = script; cut < page.size(); cut += 97) {
    auto r = parseStoreDirectory(std::string_view(page).substr(0, cut), "zh_CN");
    // Failure is demanded when the closing tag starts at or after the cut. Once the tag has begun
    // before the cut nothing is asserted, but the parser still has to return.
    if (page.find("</script>", script) >= cut) {
      EXPECT_FALSE(r.ok()) << cut;
    }
  }
}

TEST(ParseStoreDirectory, HostilePages) {
  // 100,000 nested arrays must end in an error and not in an exhausted stack. The outermost value
  // is an array, so the document would be refused for its type even if the nesting were read.
  std::string deep = pageWith(std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_FALSE(parseStoreDirectory(deep, "zh_CN").ok());
  // None of these bytes forms a character: \xFF and \xFE cannot occur in UTF-8, and \xC3 lacks its
  // second byte. Each becomes one U+FFFD, so the city yields one and the name two, and the store
  // is kept.
  std::string badUtf8 = pageWith(
      "{\"props\":{\"pageProps\":{\"storeList\":[{\"locale\":\"zh_CN\",\"states\":[{\"id\":\"R1\","
      "\"name\":\"\xFF\xFE\",\"address\":{\"city\":\"\xC3\"}}]}]}}}");
  auto r = parseStoreDirectory(badUtf8, "zh_CN");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)[0].CityStoreName, "\xEF\xBF\xBD-\xEF\xBF\xBD\xEF\xBF\xBD");
  // The tag is opened 100,000 times and no ">" follows anywhere, about 2.6 MB in all. A search
  // that scanned to the end of the page again from each opening would take quadratic time.
  std::string manyScripts;
  for (int i = 0; i < 100000; ++i) manyScripts += "<script id=\"__NEXT_DATA__\"";
  EXPECT_FALSE(parseStoreDirectory(manyScripts, "zh_CN").ok());
}

}  // namespace
}  // namespace tingchao
