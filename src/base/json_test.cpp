/*
 * Checks the JSON helpers and the JSON writer on small literal documents. The first group parses
 * text, looks up or reads members, and checks both the result and what a failed or null read
 * leaves behind. The second group writes strings and objects, then feeds the output back to
 * parseJson, so the writer and the parser have to agree on what is valid.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace tingchao {
namespace {

TEST(Json, FindFieldPrefersExactThenFolded) {
  // The case-folded key stands first, so a lookup that simply took the first loose match would
  // return "a" instead of "b".
  Json j = Json::parse(R"({"storenumber":"a","StoreNumber":"b","city":"c"})");
  EXPECT_EQ(*findField(j, "StoreNumber"), "b");
  EXPECT_EQ(*findField(j, "City"), "c");
  EXPECT_EQ(findField(j, "Province"), nullptr);
  EXPECT_EQ(findField(Json::array(), "x"), nullptr);
}

TEST(Json, ReadFieldTypes) {
  Json j = Json::parse(R"({"s":"x","n":null,"bad":1})");
  // A null member counts as a successful read that leaves the target alone, which is why "keep"
  // must survive until "S" matches the key "s".
  std::string s = "keep";
  EXPECT_TRUE(readField(j, "n", s));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(readField(j, "S", s));
  EXPECT_EQ(s, "x");
  EXPECT_FALSE(readField(j, "bad", s));
}

// Whole numbers in int64's range are read, also written as floats; anything
// else is a type error, never a cast out of range.
TEST(Json, ReadFieldInt64KeepsToItsRange) {
  // The limits are uneven: -2^63 is in range even when written as a float, while 2^63 is one more
  // than INT64_MAX and must be refused in both spellings.
  struct {
    const char* number;
    bool ok;
    int64_t value;
  } cases[] = {
      {"42", true, 42},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"18446744073709551615", false, 0},
      {"1e3", true, 1000},
      {"-9.223372036854775808e18", true, INT64_MIN},
      {"9.223372036854775808e18", false, 0},
      {"1e30", false, 0},
      {"-1e30", false, 0},
      {"2.5", false, 0},
  };
  for (const auto& c : cases) {
    auto doc = parseJson(std::string(R"({"size":)") + c.number + "}");
    ASSERT_TRUE(doc) << c.number;
    // 7 marks an untouched target: a refused number must not overwrite it.
    int64_t v = 7;
    Status s = readField(*doc, "size", v);
    EXPECT_EQ(static_cast<bool>(s), c.ok) << c.number;
    EXPECT_EQ(v, c.ok ? c.value : 7) << c.number;
  }
}

TEST(Json, DumpNeverThrowsOnBadUTF8) {
  // The literal is split because a hex escape takes every hex digit that follows, so "\xfeb" would
  // be read as one escape.
  Json j = std::string(
      "a\xff\xfe"
      "b");
  EXPECT_NO_THROW(dumpJson(j));
  EXPECT_NE(dumpJson(j).find('a'), std::string::npos);
}

TEST(Json, ParseRefusesDeepNestingAndReadsPrefixes) {
  std::string deep(100000, '[');
  EXPECT_FALSE(parseJson(deep));
  EXPECT_FALSE(parseJson("{not json"));
  size_t end = 0;
  std::string text = R"(x = {"a":[1,"}"]}; trailing {)";
  // Offset 4 is the opening brace, after "x = ". The "}" inside the string must not end the
  // object, so `end` has to land on the semicolon.
  auto v = parseJsonPrefix(text, 4, &end);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["a"][1], "}");
  EXPECT_EQ(text.substr(end, 1), ";");
  EXPECT_FALSE(parseJsonPrefix(R"({"a":)", 0));
}
}  // namespace
}  // namespace tingchao

namespace tingchao {
namespace {

TEST(JsonWriter, EscapesLikeTheParserExpects) {
  // Each byte that belongs to no valid UTF-8 sequence becomes its own U+FFFD, so the two-byte cut
  // sequence gives two and the encoded surrogate three.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\n\n\t\x01", "\"q\\\"b\\\\n\\n\\t\\u0001\""},
      {"上海-环球港", "\"上海-环球港\""},
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},                                                       // stray byte
      {"\xE4\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // cut sequence
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(parseJson(out)) << out;
  }
  JsonWriter w(2);
  w.beginObject().key("items").beginArray().endArray().key("n").value(1).endObject();
  EXPECT_EQ(w.str(), Json::parse(R"({"items":[],"n":1})").dump(2));
}

// The writer takes eight plain bytes at a time: whatever needs escaping or
// replacing must be found at every offset within and across those words.
TEST(JsonWriter, FindsSpecialBytesAtEveryOffset) {
  const std::string pieces[] = {"\"",
                                "\\",
                                "\x01",
                                "\x1f",
                                "\x7f",
                                "\xff",
                                "\xc3\xa9",
                                "环",
                                "\xE4\xB8",
                                "\xED\xA0\x80",
                                "\xF0\x9F\x98\x80"};
  for (const std::string& piece : pieces) {
    for (size_t before = 0; before < 18; ++before) {
      // These tails end the text right at the piece, or leave just under, exactly or just over one
      // eight-byte word behind it.
      for (size_t after : {0, 1, 7, 8, 9}) {
        std::string text = std::string(before, 'a') + piece + std::string(after, 'b');
        std::string expected;
        // Key and value must both match what appendJsonString gives for the same text; the test
        // above pins its exact output.
        appendJsonString(expected, text);
        JsonWriter w;
        w.beginObject().key(std::string_view(text)).value(text).endObject();
        EXPECT_EQ(w.str(), "{" + expected + ":" + expected + "}") << before << " " << after;
        EXPECT_TRUE(parseJson(w.str())) << w.str();
      }
    }
  }
}

}  // namespace
}  // namespace tingchao
