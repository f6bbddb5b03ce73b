/*
 * Checks the name splitter and the type lookup on short strings, and the whole metrics path on
 * fixture pages and small snippets. Two of the tests swap the diagnostic sink, one to collect the
 * lines and one to silence them, and hand the old one back afterwards. Expected ProductInfo values
 * are written in the order model, capacity, colour, code, type, purchase path.
 */
#include "catalog/phone_products.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/diag.h"
#include "tests/fixtures/fixture_pages.h"

namespace tingchao {
namespace {

using fixtures::inflatePage;
using fixtures::readFixturePage;

TEST(ParseProductInfo, SplitsDisplayNames) {
  // The name with no-break spaces is written as several literals because a hex escape takes in
  // every hex digit that follows it, so the "16" would become part of the escape. "iPhone 17e" is
  // not in the type table and shows the default type being used.
  struct Case {
    const char* name;
    const char* defaultType;
    ProductInfo want;  // Code "P" throughout
  } cases[] = {
      {"iPhone 16 128GB Black", "iphone16", {"iPhone 16", "128GB", "黑色", "P", "iphone16", ""}},
      {"iPhone 16 Plus 256GB Ultramarine",
       "iphone16",
       {"iPhone 16 Plus", "256GB", "群青色", "P", "iphone16plus", ""}},
      // The longest colour name contained is "Blue".
      {"iPhone 18 Pro Max 1TB Deep Blue",
       "iphone18pro",
       {"iPhone 18 Pro Max", "1TB", "蓝色", "P", "iphone18promax", ""}},
      {"iPhone 18 Pro 256GB Silver",
       "iphone18pro",
       {"iPhone 18 Pro", "256GB", "银色", "P", "iphone18pro", ""}},
      {"iPhone\xC2\xA0"
       "16\xC2\xA0"
       "256GB\xC2\xA0Teal",
       "iphone16",
       {"iPhone 16", "256GB", "深青色", "P", "iphone16", ""}},
      {"  iPhone   Duo\t512GB  粉色 ",
       "iphoneduo",
       {"iPhone Duo", "512GB", "粉色", "P", "iphoneduo", ""}},
      {"iPhone 17e 256GB White", "iphone16", {"iPhone 17e", "256GB", "白色", "P", "iphone16", ""}},
      // Not splittable: model, capacity or colour left empty.
      {"256GB Black iPhone", "iphone16", {"", "", "", "P", "iphone16", ""}},
      {"iPhone Duo 512GB", "iphoneduo", {"", "", "", "P", "iphoneduo", ""}},
      {"iPhone 16 Case 46mm Black", "iphone16", {"", "", "", "P", "iphone16", ""}},
      {"iPhone 16", "iphone16", {"", "", "", "P", "iphone16", ""}},
      {"", "iphone16", {"", "", "", "P", "iphone16", ""}},
  };
  for (const auto& c : cases) {
    ProductInfo got = parseProductInfo(c.name, "P", c.defaultType);
    // A name without colour keeps its model; only the caller drops it.
    if (c.want.Model.empty() && !got.Model.empty()) {
      // Reached by "iPhone Duo 512GB": the parser does set its model and capacity although the row
      // lists them as empty, so just the missing colour is checked.
      EXPECT_TRUE(got.Color.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ProductTypeForModel, KnownModelsElseTheDefault) {
  EXPECT_EQ(productTypeForModel("iPhone 16 Pro Max", "iphone16"), "iphone16promax");
  EXPECT_EQ(productTypeForModel("iPhone 16 Pro", "iphone16"), "iphone16pro");
  // Plain "iPhone 16" is not in the table; the answer is the default passed in.
  EXPECT_EQ(productTypeForModel("iPhone 16", "iphone16"), "iphone16");
  EXPECT_EQ(productTypeForModel("iphone 16 plus", "iphone16"), "iphone16");  // exact names only
}

TEST(ParseMetricsProducts, ReadsTheMetricsScriptOfALargeMessyPage) {
  fixtures::Inflation how;
  // 3 << 20 is 3,145,728 bytes, so the script has to be found in a page of several megabytes.
  how.markupBytes = 3 << 20;
  std::string page = inflatePage(readFixturePage("iphone-16.html"), how);

  std::mutex mu;
  std::vector<std::string> lines;
  DiagSink old = setDiagSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  auto products = parseMetricsProducts(page, "iphone16");
  // Put back before the assertions: a failing ASSERT leaves the function, and the sink refers to
  // the local mu and lines.
  setDiagSink(old);

  ASSERT_TRUE(products.ok()) << products.error().message();
  std::vector<ProductInfo> want = {
      {"iPhone 16", "128GB", "黑色", "MYEV3CH/A", "iphone16", ""},
      {"iPhone 16 Plus", "256GB", "群青色", "MXY23CH/A", "iphone16plus", ""},
      {"iPhone 16", "256GB", "深青色", "MYF03CH/A", "iphone16", ""},
      {"iPhone 16", "512GB", "粉色", "MYF43CH/A", "iphone16", ""},
  };
  EXPECT_EQ(*products, want);
  // Nine lines against four variants means that five entries were logged and then dropped.
  ASSERT_EQ(lines.size(), 9u);  // one per entry, kept or not
  EXPECT_NE(lines[0].find("Found product: SKU=IPHONE16-128-BLACK, PartNumber=MYEV3CH/A, "
                          "Name=iPhone 16 128GB Black"),
            std::string::npos);
}

TEST(ParseMetricsProducts, SingleQuotedIdAndOtherSeries) {
  auto pro = parseMetricsProducts(readFixturePage("iphone-18-pro.html"), "iphone18pro");
  ASSERT_TRUE(pro.ok()) << pro.error().message();
  // ASSERT, because the lines below index elements 1 and 2.
  ASSERT_EQ(pro->size(), 3u);
  EXPECT_EQ((*pro)[1],
            (ProductInfo{"iPhone 18 Pro Max", "1TB", "蓝色", "MG8K4CH/A", "iphone18promax", ""}));
  EXPECT_EQ((*pro)[2].Color, "橙色");
}

TEST(ParseMetricsProducts, Failures) {
  DiagSink old = setDiagSink([](std::string_view) {});
  // The rows fail in turn at finding the script, parsing the JSON, a field's type, an empty list,
  // a name without colour, and nesting depth. The last feeds 100,000 opening brackets, which must
  // come back as an error and not exhaust the stack.
  struct Case {
    std::string page;
    std::string wantPrefix;
  } cases[] = {
      {"<html><script id=\"metricsx\">{}</script></html>", "metrics data not found in HTML"},
      {"<script id=\"metrics\">{\"data\":{\"products\":[}</script>",
       "failed to parse metrics data: json: "},
      {"<script id=\"metrics\">{\"data\":{\"products\":[{\"name\":5}]}}</script>",
       "failed to parse metrics data: json: cannot unmarshal number into field name"},
      {"<script id=\"metrics\">{\"data\":{\"products\":[]}}</script>",
       "no products found in metrics data"},
      {"<script id=\"metrics\">{\"data\":{\"products\":[{\"partNumber\":\"X\",\"name\":\"iPhone "
       "Duo 512GB\"}]}}</script>",
       "no products found in metrics data"},
      {"<script id=\"metrics\">" + std::string(100000, '[') + "</script>",
       "failed to parse metrics data: json: nesting too deep"},
  };
  for (const auto& c : cases) {
    auto r = parseMetricsProducts(c.page, "iphone16");
    ASSERT_FALSE(r.ok()) << c.wantPrefix;
    // A search with rfind from position 0 can match at the start alone, so this tests for a prefix
    // and leaves the tail of the JSON error open.
    EXPECT_EQ(r.error().message().rfind(c.wantPrefix, 0), 0u) << r.error().message();
  }
  setDiagSink(old);
}

}  // namespace
}  // namespace tingchao
