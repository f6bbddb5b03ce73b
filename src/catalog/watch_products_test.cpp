/*
 * Checks the watch catalog functions from the outside in. The first tests send whole saved pages,
 * padded with extra markup, through parseWatchProducts and compare the variants that come back,
 * above all their purchase paths. The later ones call the helpers directly with small hand-made
 * values: path extraction, display labels, label search, comparison text, code tables and the
 * choice of a link. Nothing is shared between tests except the base path constants and the page
 * loader, so they can run in any order.
 */
#include "catalog/watch_products.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/colors.h"
#include "tests/fixtures/fixture_pages.h"

namespace tingchao {
namespace {

using fixtures::inflatePage;
using fixtures::readFixturePage;

// This path is also the beginning of the next two, so a test that looked just for this prefix
// would accept an SE or Ultra path too. Expected values are therefore written out in full or
// checked with a "/" after the base.
constexpr const char* kS12 = "/shop/buy-watch/apple-watch";
constexpr const char* kSE = "/shop/buy-watch/apple-watch-se";
constexpr const char* kUltra = "/shop/buy-watch/apple-watch-ultra";

// Loads a saved page and asks for 2 << 20 = 2,097,152 bytes of added markup, so the parser has to
// find its document inside a large page.
std::string messy(const char* name) {
  fixtures::Inflation how;
  how.markupBytes = 2 << 20;
  return inflatePage(readFixturePage(name), how);
}

TEST(ParseWatchProducts, EnglishSlugs) {
  auto products =
      parseWatchProducts(messy("apple-watch.html"), "Apple Watch Series 12", "watchs12");
  // Must be an ASSERT: it leaves the test on failure, before *products is dereferenced below, and
  // prints the parser's message.
  ASSERT_TRUE(products.ok()) << products.error().message();
  const std::string base = kS12;
  // The rows stand in document order, because the vector comparison at the end checks length and
  // position as well as content. A dropped variant that reappeared would fail it too.
  std::vector<ProductInfo> want = {
      // "42-mm" and "aluminium" spellings; locale prefix and trailing "/" dropped.
      {"Apple Watch Series 12", "42mm", "铝金属 · jetblack · GPS", "MG0A4B/A", "watchs12",
       base + "/42-mm-gps-jetblack-aluminium-black-sport-band-s-m"},
      // "space-grey" for space_gray; the cellular link listed first is not taken.
      {"Apple Watch Series 12", "46mm", "铝金属 · 深空灰色 · GPS", "MG0C4B/A", "watchs12",
       base + "/46mm-gps-space-grey-aluminium-black-sport-loop"},
      {"Apple Watch Series 12", "46mm", "铝金属 · 深空灰色 · GPS + 蜂窝网络", "MG0D4B/A",
       "watchs12", base + "/46mm-cellular-space-grey-aluminium-black-sport-loop"},
      // Percent-escapes kept as written.
      {"Apple Watch Series 12", "46mm", "钛金属 · slate · GPS + 蜂窝网络", "MG0F4B/A", "watchs12",
       base + "/46mm-cellular-slate-titanium-milanese-loop-%C3%A9dition"},
      // "gold" is not taken for "rose-gold".
      {"Apple Watch Series 12", "46mm", "钛金属 · gold · GPS + 蜂窝网络", "MG0G4B/A", "watchs12",
       base + "/46mm-cellular-gold-titanium-gold-milanese-loop"},
      // No link for this variant: the base path.
      {"Apple Watch Series 12", "42mm", "钛金属 · gold · GPS", "MG0H4B/A", "watchs12", base},
      // The variant without material and the one without part are dropped.
  };
  EXPECT_EQ(*products, want);
}

// The two linked variants use different spellings, "aluminium" and "aluminum", and both must match
// the one material code. The silver variant has no matching link and gets the bare base path.
TEST(ParseWatchProducts, SeriesSE) {
  auto products = parseWatchProducts(messy("apple-watch-se.html"), "Apple Watch SE 3", "watchse3");
  ASSERT_TRUE(products.ok()) << products.error().message();
  const std::string base = kSE;
  std::vector<ProductInfo> want = {
      {"Apple Watch SE 3", "40mm", "铝金属 · 午夜色 · GPS", "M6RT3CH/A", "watchse3",
       base + "/40mm-gps-midnight-aluminium-green-spark-nike-sport-loop-se"},
      {"Apple Watch SE 3", "44mm", "铝金属 · 星光色 · GPS + 蜂窝网络", "MXEC3CH/A", "watchse3",
       base + "/44mm-cellular-starlight-aluminum-starlight-sport-band-m-l"},
      {"Apple Watch SE 3", "40mm", "铝金属 · silver · GPS", "MXEE3CH/A", "watchse3", base},
  };
  // A mismatch here does not end the test. The colour check below reads the expected row, not the
  // parsed one, so it stays valid even when too few products came back.
  EXPECT_EQ(*products, want);
  // A colour outside the table stands raw; the catalog's vocabulary later
  // reads the English name in it.
  EXPECT_EQ(NormalizeProductColor(want[2].Color), "银色");
}

// The titanium and cellular parts of both expected colours come from the rule for Ultra variants,
// while the size and the colour come from the page.
TEST(ParseWatchProducts, UltraWithoutMaterialAndConnection) {
  auto products =
      parseWatchProducts(messy("apple-watch-ultra.html"), "Apple Watch Ultra 4", "watchultra4");
  ASSERT_TRUE(products.ok()) << products.error().message();
  const std::string base = kUltra;
  std::vector<ProductInfo> want = {
      {"Apple Watch Ultra 4", "49mm", "钛金属 · 黑色 · GPS + 蜂窝网络", "MX4P3CH/A", "watchultra4",
       base + "/49mm-cellular-black-titanium-black-ocean-band"},
      {"Apple Watch Ultra 4", "49mm", "钛金属 · 原色 · GPS + 蜂窝网络", "MX4Q3CH/A", "watchultra4",
       base + "/49mm-cellular-natural-titanium-blue-trail-loop-m-l"},
  };
  EXPECT_EQ(*products, want);
}

// The slugs on this page are not English, so the slug prefix finds nothing and the links have to
// be told apart by their text.
TEST(ParseWatchProducts, LocalisedSlugsUseTheLabelPass) {
  auto products =
      parseWatchProducts(messy("apple-watch-jp.html"), "Apple Watch Series 12", "watchs12");
  ASSERT_TRUE(products.ok()) << products.error().message();
  // Guards the unchecked indexing below, which reaches element 5.
  ASSERT_EQ(products->size(), 6u);
  auto path = [&](size_t i) { return (*products)[i].PurchasePath; };
  const std::string base = kS12;
  // The part that the expected paths of variants 0 and 1 have in common. They differ just after
  // it, in "-ml-gps" against "-ml-gps-cellular", so a swapped connection shows up as a wrong tail.
  const std::string jetBlack =
      "%E3%82%B8%E3%82%A7%E3%83%83%E3%83%88%E3%83%96%E3%83%A9%E3%83%83%E3%82%AF%E3%82%A2%E3%83%AB%"
      "E3%83%9F%E3%83%8B%E3%82%A6%E3%83%A0%E3%82%B1%E3%83%BC%E3%82%B9%E3%81%A8%E3%83%96%E3%83%A9%"
      "E3%83%83%E3%82%AF%E3%82%B9%E3%83%9D%E3%83%BC%E3%83%84%E3%83%90%E3%83%B3%E3%83%89";
  // GPS takes the link without "+", though the cellular one comes first.
  EXPECT_EQ(path(0), base + "/46mm-" + jetBlack + "-ml-gps%E3%83%A2%E3%83%87%E3%83%AB");
  EXPECT_EQ(path(1), base + "/46mm-" + jetBlack + "-ml-gps-cellular%E3%83%A2%E3%83%87%E3%83%AB");
  // Rose gold and gold told apart by where the colour names start.
  EXPECT_NE(path(2).find("/42mm-%E3%83%AD%E3%83%BC%E3%82%BA"), std::string::npos) << path(2);
  // rfind with start position 0 can match at the very beginning or not at all, so this is a
  // "starts with" test. The check above finds its piece at any position and would not notice a
  // leftover locale prefix.
  EXPECT_EQ(path(2).rfind(base + "/", 0), 0u);
  // The colour must follow "/42mm-" directly, so the rose gold link, which has another word there,
  // cannot satisfy this check.
  EXPECT_NE(path(3).find("/42mm-%E3%82%B4%E3%83%BC%E3%83%AB%E3%83%89%E3%83%81"), std::string::npos)
      << path(3);
  // The only gold 46mm link is aluminium: none for the titanium variant.
  EXPECT_EQ(path(4), base);
  // A link written with raw UTF-8 comes back escaped; the size is found
  // across a non-breaking hyphen.
  EXPECT_EQ(path(5), base +
                         "/42mm-%E3%82%B9%E3%83%9A%E3%83%BC%E3%82%B9%E3%82%B0%E3%83%AC%E3%82%A4%"
                         "E3%82%A2%E3%83%AB%E3%83%9F%E3%83%8B%E3%82%A6%E3%83%A0%E3%82%B1%E3%83%BC%"
                         "E3%82%B9-gps%E3%83%A2%E3%83%87%E3%83%AB");
  // The colour description is built from the variant's codes, so it stays Chinese although this
  // page's labels are in another language.
  EXPECT_EQ((*products)[5].Color, "铝金属 · 深空灰色 · GPS");
}

// Each page breaks at a different stage. In the first the name is followed by " =" and not by ":",
// so the marker is never found. Next come a document cut short, no document at all, a wrong
// top-level type and a wrong field type. In the empty product list, the unbalanced "trailing {"
// must not count, since reading ends with the document. The last has 100,000 open brackets and
// must end in an ordinary error.
TEST(ParseWatchProducts, Failures) {
  struct Case {
    std::string page;
    // Just the start of the message is compared, which leaves the JSON reader free to add details
    // such as a position.
    std::string wantPrefix;
  } cases[] = {
      {"<script>var productSelectionData = {};</script>",
       "watch product selection data not found in HTML"},
      {"productSelectionData: {\"products\": [",
       "failed to parse watch product selection data: json: "},
      {"productSelectionData: ", "failed to parse watch product selection data: json: "},
      {"productSelectionData: [1]",
       "failed to parse watch product selection data: json: cannot unmarshal array"},
      {"productSelectionData: {\"products\": [{\"part\": 1}]}",
       "failed to parse watch product selection data: json: cannot unmarshal number into field "
       "part"},
      {"productSelectionData: {\"products\": []}; trailing {",
       "no products found in watch product selection data"},
      {"productSelectionData:" + std::string(100000, '['),
       "failed to parse watch product selection data: json: nesting too deep"},
  };
  for (const auto& c : cases) {
    auto r = parseWatchProducts(c.page, "Apple Watch SE 3", "watchse3");
    // Leaves the whole test, not just this round of the loop, because error() is read next and
    // needs a failed result.
    ASSERT_FALSE(r.ok()) << c.wantPrefix;
    EXPECT_EQ(r.error().message().rfind(c.wantPrefix, 0), 0u) << r.error().message();
  }
}

TEST(LocalizedWatchPath, KeepsThePathFromTheBaseOn) {
  struct Case {
    const char* address;
    // The expected paths show what is kept and what is changed: letter case, "%2F" and lower-case
    // "%e3" stay as written, while a raw blank becomes "%20". In the address with "?x=", the
    // second base path belongs to the query and must not be picked.
    const char* want;
  } cases[] = {
      {"https://www.apple.com/jp/shop/buy-watch/apple-watch/46mm-gps/",
       "/shop/buy-watch/apple-watch/46mm-gps"},
      {"  /uk/Shop/Buy-Watch/Apple-Watch/46MM-X//  ", "/Shop/Buy-Watch/Apple-Watch/46MM-X"},
      {"/shop/buy-watch/apple-watch?x=/shop/buy-watch/apple-watch/1#f",
       "/shop/buy-watch/apple-watch"},
      {"/shop/buy-watch/apple-watch/a%2Fb%e3%82", "/shop/buy-watch/apple-watch/a%2Fb%e3%82"},
      {"/shop/buy-watch/apple-watch/a b", "/shop/buy-watch/apple-watch/a%20b"},
      {"//www.apple.com/shop/buy-watch/apple-watch/x", "/shop/buy-watch/apple-watch/x"},
      {"/shop/buy-iphone/iphone-16", ""},                            // not under the base path
      {"https://www.apple.com/shop/buy-watch/apple-watch/%zz", ""},  // bad escape: no URL
      {"/shop/buy-watch/apple-watch/a\x01", ""},                     // control character: no URL
      {"mailto:shop/buy-watch/apple-watch", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(localizedWatchPath(c.address, kS12), c.want) << c.address;
}

TEST(WatchDisplayLabel, TextElseMaterialDivElseHeader) {
  WatchDisplayValues values;
  // The text wins although a header is present, and its "&nbsp;" comes out as an ordinary blank.
  values.add(kWatchColorDimension, "space_gray",
             R"({"header":"<b>x</b>","text":"Space&nbsp;Grey"})");
  // With an empty text the header is used, and for a material just its first <div>, so "Light" is
  // left out.
  values.add(kWatchMaterialDimension, "aluminum",
             R"({"header":"<div class=\"h\">Aluminium</div><p>Light</p>","text":""})");
  // The same kind of header under the colour dimension is used whole: tags go and both words
  // remain, giving "Gold Case".
  values.add(kWatchColorDimension, "gold", R"({"header":"<div>Gold</div> <i>Case</i>"})");
  // JSON of the wrong shape, here and in the next value, is not refused: the code is stored with
  // an empty label.
  values.add(kWatchColorDimension, "broken", R"(["not", "an", "object"])");
  values.add(kWatchColorDimension, "typed", R"({"text": 5})");
  values.add(kWatchColorDimension, "variantOrder", R"(["space_gray"])");
  EXPECT_EQ(watchDisplayLabel(values, kWatchColorDimension, "space_gray"), "Space Grey");
  EXPECT_EQ(watchDisplayLabel(values, kWatchMaterialDimension, "aluminum"), "Aluminium");
  EXPECT_EQ(watchDisplayLabel(values, kWatchColorDimension, "gold"), "Gold Case");
  EXPECT_EQ(watchDisplayLabel(values, kWatchColorDimension, "broken"), "");
  EXPECT_EQ(watchDisplayLabel(values, kWatchColorDimension, "typed"), "");
  EXPECT_EQ(watchDisplayLabel(values, kWatchColorDimension, "absent"), "");
  // The four are space_gray, gold, broken and typed. The aluminum value belongs to another
  // dimension.
  EXPECT_EQ(values.values(kWatchColorDimension).size(), 4u);  // no "variantOrder"
}

TEST(FirstWatchDimensionValue, EarliestLabelWins) {
  WatchDisplayValues values;
  values.add(kWatchColorDimension, "gold", R"({"text":"Gold"})");
  values.add(kWatchColorDimension, "rosegold", R"({"text":"Rose Gold"})");
  values.add(kWatchColorDimension, "goldx", R"({"text":"Gold Titanium"})");
  // An empty label would be found at position 0 of any text and beat every real one, so the search
  // has to pass over it. The "silver" check below would return "empty" otherwise.
  values.add(kWatchColorDimension, "empty", R"({"text":""})");
  // "rose gold" starts at position 5 and "gold" at 10, so the earlier start decides and the
  // shorter name inside the longer one loses.
  EXPECT_EQ(firstWatchDimensionValue("46mm ROSE GOLD case", values, kWatchColorDimension),
            "rosegold");
  EXPECT_EQ(firstWatchDimensionValue("46mm gold case", values, kWatchColorDimension), "gold");
  // Same position: the longer label.
  EXPECT_EQ(firstWatchDimensionValue("gold titanium", values, kWatchColorDimension), "goldx");
  EXPECT_EQ(firstWatchDimensionValue("silver", values, kWatchColorDimension), "");
  EXPECT_EQ(firstWatchDimensionValue("gold", values, kWatchSizeDimension), "");
}

TEST(NormalizeWatchComparison, DropsBlanksAndDashes) {
  // The escapes are the UTF-8 bytes of a non-breaking hyphen, an en dash and an em dash. A hex
  // escape takes in every hex digit after it, so the character that follows each one must not be
  // 0-9 or a-f.
  EXPECT_EQ(normalizeWatchComparison("42\xE2\x80\x91mm - GPS \xE2\x80\x93 X\xE2\x80\x94Y"),
            "42mmgpsxy");
  EXPECT_EQ(normalizeWatchComparison("40 毫米"), "40毫米");
}

TEST(WatchTables, LabelsAndSlugs) {
  EXPECT_EQ(translateWatchMaterial("ceramic"), "陶瓷");
  // "gold" is a colour code, not a material in the table, so it comes back unchanged.
  EXPECT_EQ(translateWatchMaterial("gold"), "gold");
  EXPECT_EQ(translateWatchColor("pearlwhite"), "珍珠白色");
  EXPECT_EQ(translateWatchConnection("gpscell"), "GPS + 蜂窝网络");
  EXPECT_EQ(watchColorSlugs("space_gray"), (std::vector<std::string>{"space-gray", "space-grey"}));
  // The code has no "_" to replace, so this hyphen can come only from a table entry. The next
  // check covers the plain replacement.
  EXPECT_EQ(watchColorSlugs("radiantgold"), (std::vector<std::string>{"radiant-gold"}));
  EXPECT_EQ(watchColorSlugs("jet_black_x"), (std::vector<std::string>{"jet-black-x"}));
  EXPECT_EQ(watchBasePath("iphone16"), "");
}

TEST(WatchPurchasePath, NoLinkGivesTheBasePathAndUnknownTypeNothing) {
  WatchDisplayValues values;
  // The display values stay empty, so no label can match and the result depends on the slug alone.
  // The link needs its "-x" ending because the slug prefix itself ends in "-".
  std::vector<WatchLink> links = {
      {"/shop/buy-watch/apple-watch-se/40mm-gps-midnight-aluminum-x", "40mm"}};
  EXPECT_EQ(watchPurchasePath(links, values, "watchse3", "44mm", "aluminum", "midnight", "gps"),
            kSE);
  EXPECT_EQ(watchPurchasePath(links, values, "watchse3", "40mm", "aluminum", "midnight", "gps"),
            std::string(kSE) + "/40mm-gps-midnight-aluminum-x");
  // The link would fit this size and colour, but a type without a base path yields an empty result
  // before links matter.
  EXPECT_EQ(watchPurchasePath(links, values, "iphone16", "40mm", "aluminum", "midnight", "gps"),
            "");
}

}  // namespace
}  // namespace tingchao
