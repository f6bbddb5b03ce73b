/*
 * These tests pin down the reader's contract: which texts it accepts, how it decodes strings, how
 * it picks members and how it words errors. They parse small literals and look at the resulting
 * views, with no files or shared fixtures.
 */
#include "catalog/page_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tingchao {
namespace {

TEST(PageJson, AcceptsStandardJsonOnly) {
  const char* good[] = {
      "{}",
      "[]",
      " {\"a\":[1,-2.5e+3,0.0,true,false,null,\"x\"]} ",
      "\"\\u00e9\\n\\/\"",
      "0",
      "-0",
      "1E9",
      "{\"a\":{\"b\":{\"c\":[]}}}",
  };
  for (const char* t : good) EXPECT_TRUE(PageJson::parse(t).ok()) << t;
  // Mostly near misses of valid JSON: trailing commas, a leading zero, numbers cut short, unknown
  // escapes, a raw newline in a string and text after the value.
  const char* bad[] = {
      "",      "{",          "[1,]", "{\"a\"}", "{\"a\":}", "{a:1}",   "01",          "1.",
      "-",     "1e",         "tru",  "nul",     "\"abc",    "\"\\x\"", "\"\\u12G4\"", "\"a\nb\"",
      "[1] x", "{\"a\":1,}", "'a'",  "[1 2]",
  };
  for (const char* t : bad) {
    auto r = PageJson::parse(t);
    EXPECT_FALSE(r.ok()) << t;
    if (!r.ok()) {
      // rfind from position 0 can match only at the start, so this checks the prefix.
      EXPECT_EQ(r.error().message().rfind("json: ", 0), 0u) << r.error().message();
    }
  }
}

TEST(PageJson, RefusesDeepNestingWithoutRecursingIntoIt) {
  // Far deeper than the limit of 512: the parser has to give up at level 513 instead of using
  // stack for all 100000.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto r = PageJson::parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "json: nesting too deep");
  std::string ok(500, '[');
  ok += std::string(500, ']');
  EXPECT_TRUE(PageJson::parse(ok).ok());
}

TEST(PageJson, ToleratesBadUtf8AndReplacesItWhenDecoding) {
  auto r = PageJson::parse("{\"name\":\"a\xFF\xC3(b\xE4\xB8\xAD\"}");
  ASSERT_TRUE(r.ok());
  // 0xFF and the 0xC3 that lacks its second byte become one U+FFFD apiece; the parenthesis after
  // them and the complete three-byte character survive.
  EXPECT_EQ(r->field("name").str(), "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xE4\xB8\xAD");
}

TEST(PageJson, DecodesEscapesAndSurrogates) {
  auto r = PageJson::parse(R"(["\ud83d\ude00", "\ud800x", "\"\\\/\b\f\n\r\t", "\u00a0\u4e2d"])");
  ASSERT_TRUE(r.ok());
  std::vector<std::string> items;
  r->forEachItem([&](const PageJson& v) { items.push_back(v.str()); });
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], "\xF0\x9F\x98\x80");
  // A high surrogate followed by plain text is replaced, and the x is kept.
  EXPECT_EQ(items[1], "\xEF\xBF\xBDx");
  EXPECT_EQ(items[2], "\"\\/\b\f\n\r\t");
  EXPECT_EQ(items[3], "\xC2\xA0\xE4\xB8\xAD");
}

TEST(PageJson, FieldsMatchKeysRegardlessOfCaseExactFirst) {
  auto r = PageJson::parse(
      R"({"LOCALE":"a","locale":"b","Locale":"c","st\u0061tes":[1],"State":{"x":"}"}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->field("Locale").str(), "c");   // the exact key, though it comes last
  EXPECT_EQ(r->field("LoCaLe").str(), "a");   // else the first one equal but for case
  EXPECT_TRUE(r->field("States").isArray());  // escaped key
  EXPECT_TRUE(r->field("state").isObject());
  EXPECT_TRUE(r->field("Missing").missing());
  std::string_view names[] = {"locale", "STATE", "nothing"};
  PageJson out[3];
  r->fields(names, 3, out);
  EXPECT_EQ(out[0].str(), "b");
  // The brace inside the string must not end the object early.
  EXPECT_EQ(out[1].raw(), R"({"x":"}"})");
  EXPECT_TRUE(out[2].missing());
}

TEST(PageJson, PrefixIgnoresWhatFollows) {
  std::string text = "x = \n {\"a\": \"}\"}, more: [1, 2}; garbage";
  // Offset 3 is just past the equals sign, so the space and newline before the object are skipped.
  auto r = PageJson::parsePrefix(text, 3);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->raw(), "{\"a\": \"}\"}");
  // The text has 39 bytes, so offset 40 lies past its end and must give an error.
  EXPECT_FALSE(PageJson::parsePrefix(text, 40).ok());
  EXPECT_FALSE(PageJson::parsePrefix("{\"a\": ", 0).ok());
}

TEST(PageJson, TypeErrorsNameTheMember) {
  auto r = PageJson::parse(R"({"a":1,"b":null,"c":"x"})");
  ASSERT_TRUE(r.ok());
  std::string out;
  // A null member counts as success and leaves `out` empty.
  EXPECT_TRUE(readPageString(*r, "b", out).ok());
  EXPECT_TRUE(readPageString(*r, "c", out).ok());
  EXPECT_EQ(out, "x");
  auto s = readPageString(*r, "a", out);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "json: cannot unmarshal number into field a of type string");
  EXPECT_FALSE(memberOf(*r, "c", PageJson::Kind::Array).ok());
  // The call succeeds for null, and the view it returns is Missing rather than Null.
  EXPECT_TRUE(memberOf(*r, "b", PageJson::Kind::Array)->missing());
}

}  // namespace
}  // namespace tingchao
