/*
 * Checks how report bodies are decoded and how Unix seconds map to Beijing days and hours. The
 * decoding cases mostly start from one valid record, change a member or the dumped bytes, and pass
 * the result to decodeReport with a fixed current time, so the outcome does not depend on the
 * clock. Refusals are matched by the start of their reason, accepted records by the fields of the
 * Report. The calendar tests check the conversions against one another around one Beijing
 * midnight.
 */
#include "stats/record.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace tingchao::stats {
namespace {

// 2026-09-20T02:15:30Z
constexpr int64_t kNow = 1789870530;

// Must stay valid at kNow: the tests below change it and put the outcome down to that change.
Json goodRecord() {
  return Json{{"area", "cn"},
              {"province", "上海"},
              {"city", "上海"},
              {"store_number", "R683"},
              {"store_name", "上海-环球港"},
              {"model", "iPhone 18 Pro"},
              {"capacity", "256GB"},
              {"color", "深蓝色"},
              {"sku", "MG8J4CH/A"},
              {"detected_at", "2026-09-20T02:10:00Z"}};
}

TEST(DecodeReport, ReadsEveryMember) {
  auto r = decodeReport(dumpJson(goodRecord()), kNow);
  // An assertion, not an expectation, because the lines after it dereference the result.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->area, "cn");
  EXPECT_EQ(r->province, "上海");
  EXPECT_EQ(r->city, "上海");
  EXPECT_EQ(r->storeNumber, "R683");
  EXPECT_EQ(r->storeName, "上海-环球港");
  EXPECT_EQ(r->model, "iPhone 18 Pro");
  EXPECT_EQ(r->capacity, "256GB");
  EXPECT_EQ(r->color, "深蓝色");
  EXPECT_EQ(r->sku, "MG8J4CH/A");
  // 02:10:00 is 5 minutes 30 seconds before kNow, hence 330. Moving either time changes this
  // number.
  EXPECT_EQ(r->detectedAt, kNow - 330);
}

// An empty text and an absent member are both accepted here; the absent city comes back as an
// empty string.
TEST(DecodeReport, OptionalMembersMayBeEmptyOrMissing) {
  Json j = goodRecord();
  j["province"] = "";
  j.erase("city");
  j.erase("store_name");
  j["extra"] = 5;  // unknown members are ignored
  auto r = decodeReport(dumpJson(j), kNow);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->city, "");
}

TEST(DecodeReport, RefusesBadRecords) {
  struct Case {
    const char* name;
    std::string body;
    // The reason up to the part that matters, so a row with just "store_number:" leaves the rest
    // of the wording free.
    std::string reasonStart;
  };
  auto with = [](const char* key, Json value) {
    Json j = goodRecord();
    j[key] = std::move(value);
    return dumpJson(j);
  };
  // Removes the key altogether, unlike a null value; the rows below expect "missing" for both.
  auto without = [](const char* key) {
    Json j = goodRecord();
    j.erase(key);
    return dumpJson(j);
  };
  // Several rows also fix the order of the checks. The nested row is well-formed JSON yet expects
  // "body: malformed", not a complaint about area. Two blanks as model expect "empty", so trimming
  // comes before that check. The 22 characters take 3 bytes each, 66 in all, which shows the limit
  // of 64 counts bytes. The two time rows lie one second outside the window: kNow + 301 and kNow -
  // 604801.
  const Case cases[] = {
      {"malformed", R"({"area":"cn",)", "body: malformed"},
      {"array", "[]", "body: not a JSON object"},
      {"string", R"("cn")", "body: not a JSON object"},
      {"nested", R"({"area":{"a":{"b":{"c":{}}}}})", "body: malformed"},
      {"unknown area", with("area", "xx"), "area: unknown"},
      {"upper-case area", with("area", "CN"), "area: unknown"},
      {"area number", with("area", 1), "area: not a string"},
      {"store number form", with("store_number", "683"), "store_number:"},
      {"store number letters", with("store_number", "R68A"), "store_number:"},
      {"store number too long", with("store_number", "R12345"), "store_number:"},
      {"empty model", with("model", ""), "model: empty"},
      {"blank model", with("model", "  "), "model: empty"},
      {"missing model", without("model"), "model: missing"},
      {"null capacity", with("capacity", nullptr), "capacity: missing"},
      {"empty color", with("color", ""), "color: empty"},
      {"empty sku", with("sku", ""), "sku: empty"},
      {"sku number", with("sku", 12), "sku: not a string"},
      {"long city", with("city", std::string(65, 'a')), "city: longer than 64"},
      {"long model", with("model", std::string(65, 'm')), "model: longer than 64"},
      {"22 CJK characters", with("store_name", "上海上海上海上海上海上海上海上海上海上海上海"),
       "store_name: longer than 64"},
      {"NUL in name", with("store_name", std::string("a\0b", 3)), "store_name: contains"},
      {"line feed", with("city", "上\n海"), "city: contains"},
      {"zero-width space", with("city", "上\u200b海"), "city: contains"},
      {"right-to-left override", with("store_name", "\u202eR683"), "store_name: contains"},
      {"bidi isolate", with("model", "iPhone\u2067 16"), "model: contains"},
      {"noncharacter", with("color", "黑\ufdd0"), "color: contains"},
      {"noncharacter at the plane's end", with("color", "黑\U0001FFFF"), "color: contains"},
      {"byte-order mark", with("province", "\ufeff上海"), "province: contains"},
      {"capacity without unit", with("capacity", "256"), "capacity: expected"},
      {"capacity unit in lower case", with("capacity", "256gb"), "capacity: expected"},
      {"capacity with blank", with("capacity", "256 GB"), "capacity: expected"},
      {"capacity fraction without digits", with("capacity", "1.TB"), "capacity: expected"},
      {"sku without slash", with("sku", "MG8J4CHA"), "sku: expected"},
      {"sku with blank inside", with("sku", "MG8J 4CH/A"), "sku: expected"},
      {"sku too short", with("sku", "MG8/A"), "sku: expected"},
      {"sku script", with("sku", "<b>MG8J4CH/A"), "sku: expected"},
      {"missing time", without("detected_at"), "detected_at: missing"},
      {"local time", with("detected_at", "2026-09-20T10:10:00+08:00"), "detected_at: not"},
      {"no zone", with("detected_at", "2026-09-20T02:10:00"), "detected_at: not"},
      {"date only", with("detected_at", "2026-09-20"), "detected_at: not"},
      {"no such day", with("detected_at", "2026-02-30T02:10:00Z"), "detected_at: not"},
      {"hour 24", with("detected_at", "2026-09-20T24:00:00Z"), "detected_at: not"},
      {"too far ahead", with("detected_at", "2026-09-20T02:20:31Z"), "detected_at: more than"},
      {"too old", with("detected_at", "2026-09-13T02:15:29Z"), "detected_at: older"},
      {"oversize", std::string(4097, ' '), "body: larger than 4096"},
  };
  for (const Case& c : cases) {
    auto r = decodeReport(c.body, kNow);
    ASSERT_FALSE(r) << c.name;
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(r.error().message().rfind(c.reasonStart, 0), 0u)
        << c.name << ": " << r.error().message();
  }
}

TEST(DecodeReport, TextsAreKeptInOneForm) {
  struct Case {
    const char* key;
    std::string sent;
    std::string kept;
  };
  const Case cases[] = {
      {"city", "  上海 ", "上海"},
      {"city", "\u3000上海", "上海"},  // ideographic space
      {"color", "e\u0301", "\u00e9"},  // NFD to NFC
      {"model", "iPhone 18 Pro", "iPhone 18 Pro"},
      {"sku", "MYEA3CH/A ", "MYEA3CH/A"},
      {"sku", "myea3ch/a", "MYEA3CH/A"},
      {"capacity", "1TB", "1TB"},
      {"capacity", "1.5TB", "1.5TB"},
      {"capacity", "46mm", "46mm"},
      {"store_name", std::string(64, 'x'), std::string(64, 'x')},
  };
  for (const Case& c : cases) {
    Json j = goodRecord();
    j[c.key] = c.sent;
    auto r = decodeReport(dumpJson(j), kNow);
    ASSERT_TRUE(r) << c.key << " " << c.sent << ": " << r.error().message();
    // Maps the record's keys back to the fields of the Report. A row for another key, such as
    // province, needs an entry here too.
    Json back = Json{{"city", r->city}, {"color", r->color},       {"model", r->model},
                     {"sku", r->sku},   {"capacity", r->capacity}, {"store_name", r->storeName}};
    EXPECT_EQ(back[c.key], c.kept) << c.key << " " << c.sent;
  }
}

TEST(DecodeReport, RefusesInvalidUTF8) {
  std::string body = dumpJson(goodRecord());
  // Overwrites the three bytes of the first character after dumping, so the length stays the same.
  // C3 opens a two-byte sequence, but 28 cannot continue it. The search needs dumpJson to write
  // the characters unescaped; otherwise replace would throw.
  body.replace(body.find("深蓝色"), 3, "\xC3\x28\xA0");
  EXPECT_FALSE(decodeReport(body, kNow));
}

TEST(DecodeReport, AcceptsTheEdgesOfTheWindow) {
  // Both limits are inclusive: kNow + 300 and kNow - 604800 pass. The third time has a fraction.
  for (const char* at :
       {"2026-09-20T02:20:30Z", "2026-09-13T02:15:30Z", "2026-09-20T02:15:30.250Z"}) {
    Json j = goodRecord();
    j["detected_at"] = at;
    auto r = decodeReport(dumpJson(j), kNow);
    EXPECT_TRUE(r) << at << ": " << (r ? "" : r.error().message());
  }
}

TEST(BeijingTime, DaysAndHoursAtTheirEdges) {
  // 2026-09-19T16:00:00Z is 2026-09-20 00:00 in Beijing.
  const int64_t midnight = *parseUTCTime("2026-09-19T16:00:00Z");
  const int64_t day = *parseBeijingDate("2026-09-20");
  EXPECT_EQ(beijingDay(midnight), day);
  // One second earlier belongs to the day before, although both instants share the UTC date
  // 2026-09-19.
  EXPECT_EQ(beijingDay(midnight - 1), day - 1);
  EXPECT_EQ(beijingDayStart(day), midnight);
  EXPECT_EQ(beijingHour(midnight), 0);
  EXPECT_EQ(beijingHour(midnight - 1), 23);
  EXPECT_EQ(formatBeijingTime(midnight - 1), "2026-09-19T23:59:59+08:00");
  EXPECT_EQ(formatBeijingTime(*parseUTCTime("2026-09-20T02:31:00Z")), "2026-09-20T10:31:00+08:00");
}

TEST(BeijingTime, ParsesOnlyRealDates) {
  EXPECT_TRUE(parseBeijingDate("2028-02-29"));
  // 1969-12-31 is a real date but falls before day 0. The last row writes its year in full-width
  // digits, which do not count as digits here.
  for (const char* bad : {"2026-02-29", "2026-13-01", "2026-9-20", "20260920", "2026-09-20x", "",
                          "2026-09-00", "1969-12-31", "２０２６-09-20"}) {
    EXPECT_FALSE(parseBeijingDate(bad)) << bad;
  }
}

}  // namespace
}  // namespace tingchao::stats
