/*
 * Feeds literal and generated answer bodies through the address builders, the status classifier
 * and the stock parser, with no network involved. A body and the address it was asked from go into
 * `parseStockResponse`, which gives either a map from "store.part" to a bool or an error whose
 * message is checked word for word. The classifier runs on status and body alone, and the kind it
 * picks decides the short status text of an error wrapping it. Tests that read parse results swap
 * the diagnostic sink for a capturing one, which is put back when the capture goes out of scope.
 */
#include "store/pickup_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/diag.h"
#include "base/text.h"
#include "site/apple_urls.h"
#include "tests/fakes/store_site.h"

namespace tingchao {
namespace {

using fakes::PartStock;
using fakes::StoreStock;

// Collects diagnostic lines for the life of the object.
class DiagCapture {
 public:
  // The installed sink holds `this`, so the object must stay where it was built until it is
  // destroyed. The previous sink is kept and put back by the destructor, which means nested
  // captures have to end in reverse order.
  DiagCapture() {
    // Each line is copied into a string, because the view is valid only during the call.
    old_ = setDiagSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~DiagCapture() { setDiagSink(std::move(old_)); }
  std::vector<std::string> lines;

 private:
  DiagSink old_;
};

// The store in this address matters only to the third layout. The other two take store numbers
// from the body, so R1 or R036 can appear in results although R035 was asked.
const char* kURL = "https://www.apple.com/shop/retail/pickup-message?pl=true&store=R035";

TEST(StoreURLs, SiteBasePerArea) {
  Endpoints e;
  e.storeCNBase = "https://cn.example";
  // The trailing slash is deliberate: the expected bases have none, so "jp" must give ".../jp" and
  // not "...//jp".
  e.storeGlobalBase = "https://global.example/";
  struct {
    const char* area;
    const char* base;
  } cases[] = {
      {"cn", "https://cn.example"},        {"us", "https://global.example"},
      {"jp", "https://global.example/jp"}, {"hk", "https://global.example/hk"},
      {"sg", "https://global.example/sg"}, {"uk", "https://global.example/uk"},
      {"au", "https://global.example/au"},
  };
  for (const auto& c : cases) {
    auto base = appleStoreBaseURL(e, c.area);
    ASSERT_TRUE(base) << c.area;
    EXPECT_EQ(*base, c.base);
    EXPECT_EQ(*ShoppingBagURL(e, c.area), std::string(c.base) + "/shop/bag");
  }
  // Codes match exactly, so upper case, a trailing blank and an empty code all fail. Britain is
  // "uk" here, which is why "gb" is refused.
  for (const char* bad : {"JP", "", "xx", "cn ", "gb"}) {
    auto base = appleStoreBaseURL(e, bad);
    ASSERT_FALSE(base) << bad;
    EXPECT_EQ(base.error().message(), std::string("unsupported area code: ") + bad);
    EXPECT_FALSE(ShoppingBagURL(e, bad));
  }
  EXPECT_EQ(storeListURL(e), "https://cn.example/retail/storelist/");
  // The production defaults are the real store sites.
  EXPECT_EQ(*appleStoreBaseURL(Endpoints{}, "cn"), "https://www.apple.com.cn");
  EXPECT_EQ(*appleStoreBaseURL(Endpoints{}, "au"), "https://www.apple.com/au");
}

// The body counts only for status 541, where a "page not found" text means restricted and other
// text means verification. The match ignores case and takes a straight or a right curly
// apostrophe, but not the left one. The same text under 200 or 404 gives null, leaving those
// answers to the caller's own status check.
TEST(StockClassification, StatusAndBody) {
  struct {
    int status;
    std::string body;
    const ErrorKind* kind;
  } cases[] = {
      {541, "<h1>Page Not Found</h1>", &errStockRestricted},
      {541, "THE PAGE YOU'RE LOOKING FOR CAN'T BE FOUND", &errStockRestricted},
      {541, "The Page You\xE2\x80\x99re Looking For", &errStockRestricted},
      {541, "page you\xE2\x80\x98re looking for", &errBrowserVerification},  // wrong quote
      {541, "", &errBrowserVerification},
      {541, "please verify you are human", &errBrowserVerification},
      {403, "", &errStockRestricted},
      {429, "slow down", &errStockRestricted},
      {503, "{}", &errStockRestricted},
      {200, "page not found", nullptr},
      {500, "", nullptr},
      {404, "page not found", nullptr},
  };
  for (const auto& c : cases) {
    // This compares addresses: an error kind is identified by which object it is, not by its text.
    EXPECT_EQ(classifyStockHTTPResponse(c.status, c.body), c.kind) << c.status << " " << c.body;
  }
}

TEST(StockClassification, StatusTextFollowsTheWrappedKind) {
  // The wrapped error is the first argument even though %w stands last in the format. The
  // remaining arguments fill the other placeholders, so 403 lands in %d.
  Error restricted = wrapf("HTTP %d: %w", kindError(errStockRestricted), 403);
  // Two layers of wrapping show that the status text looks through the whole chain, not just the
  // outermost error.
  Error twice = wrapf("outer: %w",
                      wrapf("建立 Apple 商店会话 HTTP %d：%w", kindError(errStockRestricted), 541));
  Error verify = wrapf("HTTP %d: %w", kindError(errBrowserVerification), 541);
  EXPECT_EQ(restricted.message(),
            "HTTP 403: Apple 库存接口暂不可用或受限，打开商品页不能解除该状态");
  EXPECT_EQ(verify.message(), "HTTP 541: Apple Store requires browser verification");
  EXPECT_EQ(StockQueryErrorStatus(restricted), "触发风控，冷却中，稍后再尝试");
  EXPECT_EQ(StockQueryErrorStatus(twice), "触发风控，冷却中，稍后再尝试");
  EXPECT_EQ(StockQueryErrorStatus(verify), "需官网验证");
  // An error that wraps no known kind gets the general failure text.
  EXPECT_EQ(StockQueryErrorStatus(Error("stock endpoint returned HTTP 500")), "查询失败");
}

// Five parts go in and three come out. Only the exact words "available", "unavailable" and
// "ineligible" produce an entry, so "Available" and the empty value are dropped without a result
// or a diagnostic line.
TEST(StockParse, LayoutOneAndTwoReadEveryListedStore) {
  DiagCapture diag;
  std::vector<StoreStock> stores = {
      {"R035", {{"MYEV3CH/A", "available"}, {"MYEW3CH/A", "unavailable"}}},
      {"R036", {{"MYEV3CH/A", "ineligible"}, {"MYEX3CH/A", "Available"}, {"MYEY3CH/A", ""}}},
  };
  for (const std::string& body : {fakes::pickupLayout1(stores), fakes::pickupLayout2(stores)}) {
    // The capture spans both layouts, so without this the second pass would count six lines
    // instead of three.
    diag.lines.clear();
    auto r = parseStockResponse(body, kURL);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r,
              (PickupAvailability{
                  {"R035.MYEV3CH/A", true}, {"R035.MYEW3CH/A", false}, {"R036.MYEV3CH/A", false}}));
    ASSERT_EQ(diag.lines.size(), 3u);
    EXPECT_TRUE(endsWith(diag.lines[0],
                         "✅ Store R035 Product MYEV3CH/A: IN STOCK "
                         "(pickupDisplay=available)"))
        << diag.lines[0];
    EXPECT_TRUE(endsWith(diag.lines[2],
                         "❌ Store R036 Product MYEV3CH/A: OUT OF STOCK "
                         "(pickupDisplay=ineligible)"));
  }
}

// A store list may also be a single object, and an empty or null list does not settle the layout
// but lets the next one be tried. Once a list has elements, stores without usable parts and
// elements that are not objects are skipped, so the result is an empty map and not an error.
TEST(StockParse, ListAndTextRules) {
  DiagCapture quiet;
  struct {
    const char* name;
    const char* body;
    PickupAvailability want;
  } cases[] = {
      {"single object instead of a list",
       R"({"body":{"stores":{"storeNumber":"R1","partsAvailability":{"P/A":{"pickupDisplay":"available"}}}}})",
       {{"R1.P/A", true}}},
      {"empty layout-1 list falls through to layout 2",
       R"({"body":{"stores":[],"content":{"pickupMessage":{"stores":[
           {"storeNumber":"R2","partsAvailability":{"P":{"pickupDisplay":"unavailable"}}}]}}}})",
       {{"R2.P", false}}},
      {"null layout-1 list falls through to layout 2",
       R"({"body":{"stores":null,"content":{"pickupMessage":{"stores":{"storeNumber":"R3",
           "partsAvailability":{"P":{"pickupDisplay":"available"}}}}}}})",
       {{"R3.P", true}}},
      {"numeric store number is taken as its JSON text",
       R"({"body":{"stores":[{"storeNumber":683,"partsAvailability":{"P":{"pickupDisplay":"available"}}}]}})",
       {{"683.P", true}}},
      {"escaped names and values are decoded",
       R"({"body":{"stores":[{"storeNumber":"R\u0034","partsAvailability":{"A\/B":{"pickupDisplay":"av\u0061ilable"}}}]}})",
       {{"R4.A/B", true}}},
      {"missing or non-object parts give nothing",
       R"({"body":{"stores":[{"storeNumber":"R5"},{"storeNumber":"R6","partsAvailability":[1,2]},7]}})",
       {}},
      {"a later duplicate key replaces an earlier one",
       R"({"body":{"stores":[{"storeNumber":"R7","partsAvailability":{"P":{"pickupDisplay":"available"}}},
           {"storeNumber":"R7","partsAvailability":{"P":{"pickupDisplay":"unavailable"}}}]}})",
       {{"R7.P", false}}},
      {"member names match exactly",
       R"({"Body":{"stores":[]},"body":{"content":{"pickupMessage":{"pickupEligibility":null}}}})",
       {}},
  };
  for (const auto& c : cases) {
    auto r = parseStockResponse(c.body, kURL);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST(StockParse, LayoutThreeUsesTheAskedStore) {
  DiagCapture quiet;
  std::string body = R"({"body":{"content":{"pickupMessage":{"pickupEligibility":{
      "A":{"messageTypes":{"regular":{"pickupDisplay":"available"},"compact":{"pickupDisplay":"unavailable"}}},
      "B":{"messageTypes":{"regular":{"pickupDisplay":""}},"pickupDisplay":"unavailable"},
      "C":{"messageTypes":{"compact":{"pickupDisplay":"available"}}},
      "D":{"pickupDisplay":"soon"},
      "E":{}}}}}})";
  // With the store given twice, the first value, R9, names the results.
  auto r =
      parseStockResponse(body, "https://x/shop/retail/pickup-message?pl=true&store=R9&store=R8");
  ASSERT_TRUE(r) << r.error().message();
  // Part A takes "regular" over "compact". B has an empty "regular" and falls back to its own
  // pickupDisplay, and C has only "compact". D's "soon" is not a known word and E has no value, so
  // neither gets an entry.
  EXPECT_EQ(*r, (PickupAvailability{{"R9.A", true}, {"R9.B", false}, {"R9.C", true}}));

  // Asked by postal code: no store in the address, keys with an empty store.
  auto byLocation =
      parseStockResponse(fakes::pickupLayout3({{"P", "available"}}),
                         "https://x/shop/retail/pickup-message?pl=true&location=200062");
  ASSERT_TRUE(byLocation);
  EXPECT_EQ(*byLocation, (PickupAvailability{{".P", true}}));

  // A null member still marks the layout as recognised, so the result is an empty map instead of
  // an unknown-format error.
  auto nullEligibility = parseStockResponse(
      R"({"body":{"content":{"pickupMessage":{"pickupEligibility":null}}}})", kURL);
  ASSERT_TRUE(nullEligibility);
  EXPECT_TRUE(nullEligibility->empty());
}

TEST(StockParse, FailuresCarryTheirMessages) {
  // Parsing is strict: trailing text, a trailing comma, a leading zero, a raw control byte, single
  // quotes and a cut-off literal are each rejected with the same message.
  for (const char* bad : {"", "not json", "{\"body\":", "{\"a\":1} trailing", "[1,]", "{\"a\":01}",
                          "{\"a\":\"\x01\"}", "{'a':1}", "nul"}) {
    auto r = parseStockResponse(bad, kURL);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "stock endpoint returned invalid JSON") << bad;
  }
  // The body is over 300 bytes so that the cut in the message, after its first 200, can be seen.
  std::string longBody =
      R"({"head":{"status":"200"},"body":{"other":")" + std::string(300, 'x') + "\"}}";
  auto unknown = parseStockResponse(longBody, kURL);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown stock response format: " + longBody.substr(0, 200));
  // "[]" is valid JSON with no known layout, so it fails later than the inputs above and is quoted
  // whole.
  auto shortUnknown = parseStockResponse("[]", kURL);
  EXPECT_EQ(shortUnknown.error().message(), "unknown stock response format: []");
  EXPECT_EQ(StockQueryErrorStatus(unknown.error()), "查询失败");
}

TEST(StockParse, HostileInputNeitherCrashesNorHangs) {
  DiagCapture quiet;
  // Nesting far deeper than any recursive reader's stack would allow.
  std::string deep = "{\"body\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
  auto r = parseStockResponse(deep, kURL);
  ASSERT_FALSE(r);
  EXPECT_TRUE(startsWith(r.error().message(), "unknown stock response format: "));
  EXPECT_FALSE(parseStockResponse(std::string(1'000'000, '['), kURL));

  // Invalid UTF-8 inside strings is carried through, not rejected.
  auto bytes = parseStockResponse(
      "{\"body\":{\"stores\":[{\"storeNumber\":\"R\xff\xfe\",\"partsAvailability\":"
      "{\"P\xc3\":{\"pickupDisplay\":\"available\"}}}]}}",
      kURL);
  ASSERT_TRUE(bytes);
  // The key is built from the raw bytes, with no replacement characters put in.
  EXPECT_EQ(bytes->count("R\xff\xfe.P\xc3"), 1u);

  // A 20 MiB answer: many stores, one part each.
  std::vector<StoreStock> many;
  std::string filler(200, 'f');
  std::string body = "{\"body\":{\"filler\":\"" + filler + "\",\"stores\":[";
  // An entry takes just under 300 bytes, so 20 MiB holds roughly 70,000 stores, well above the
  // 50,000 checked below. The counter in the store number keeps keys distinct; equal keys would
  // collapse into one.
  for (int i = 0; body.size() < 20u * 1024 * 1024; ++i) {
    if (i) body += ',';
    body += "{\"storeNumber\":\"R" + std::to_string(i) + "\",\"address\":\"" + filler +
            "\",\"partsAvailability\":{\"P\":{\"pickupDisplay\":\"unavailable\"}}}";
  }
  body += "]}}";
  auto big = parseStockResponse(body, kURL);
  ASSERT_TRUE(big);
  EXPECT_GT(big->size(), 50'000u);
}

}  // namespace
}  // namespace tingchao
