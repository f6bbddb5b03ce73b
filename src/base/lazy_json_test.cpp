/*
 * Checks the JSON reader through its public calls, mostly with tables of input and expected
 * output. Each test parses a text into a result, tests it with ok() before dereferencing it, and
 * then reaches values by member, field, path or iteration to compare their raw or decoded form.
 * Together the tests pin down the accepted grammar, the nesting limit, the decoding of escapes and
 * bad UTF-8, which of several matching keys wins, and the wording of errors.
 */
#include "base/lazy_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tingchao {
namespace {

TEST(LazyJson, AcceptsStandardJsonOnly) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {"[]", true},
      {" {\"a\":[1,-2.5e+3,0.0,true,false,null,\"x\"]} ", true},
      {" {\"a\" : [1, 2.0, true, null]} ", true},
      {"\"\\u00e9\\n\\/\"", true},
      {"\"\\u00e9\\n\"", true},
      {"0", true},
      {"-0", true},
      {"-0.5e+10", true},
      {"1E9", true},
      {"{\"a\":{\"b\":{\"c\":[]}}}", true},
      {"", false},
      {"{", false},
      {"[", false},
      {"]", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{\"a\"}", false},
      {"{\"a\" 1}", false},
      {"{\"a\":}", false},
      {"{\"a\":1,}", false},
      {"{a:1}", false},
      {"'a'", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"1e", false},
      {"tru", false},
      {"nul", false},
      {"truex", false},
      {"\"abc", false},
      {"\"unterminated", false},
      {"\"\\x\"", false},
      {"\"\\u12\"", false},
      {"\"\\u12G4\"", false},
      {"\"a\nb\"", false},
      {"[1] x", false},
      {"{} {}", false},
  };
  for (const auto& c : cases) {
    auto r = LazyJson::parse(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!r.ok()) {
      // rfind() limited to position 0 can match only at the start, so this is a prefix test on the
      // error message.
      EXPECT_EQ(r.error().message().rfind("json: ", 0), 0u) << r.error().message();
    }
  }
}

TEST(LazyJson, RefusesDeepNestingUnlessAskedNotTo) {
  // The brackets balance, so depth is the sole reason for refusal here.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto r = LazyJson::parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "json: nesting too deep");
  std::string ok(500, '[');
  ok += std::string(500, ']');
  EXPECT_TRUE(LazyJson::parse(ok).ok());

  // Any depth, far beyond what a recursive reader's stack would allow.
  std::string deeper = "{\"a\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
  auto any = LazyJson::parse(deeper, {.maxDepth = LazyJson::kAnyDepth});
  ASSERT_TRUE(any.ok());
  // Reading the member shows that the deep value is usable after the parse, not merely accepted.
  EXPECT_TRUE(any->member("a").isArray());
  // Lifting the depth limit does not loosen the grammar: unclosed brackets still fail.
  EXPECT_FALSE(
      LazyJson::parse(std::string(1'000'000, '['), {.maxDepth = LazyJson::kAnyDepth}).ok());
}

TEST(LazyJson, ToleratesBadUtf8AndReplacesOrKeepsItWhenDecoding) {
  // 0xFF can never occur in UTF-8, and 0xC3 needs a continuation byte but meets "(". The three
  // bytes E4 B8 AD are a valid character and must survive in both modes.
  const char* text = "{\"name\":\"a\xFF\xC3(b\xE4\xB8\xAD\",\"k\xFF\":1}";
  struct {
    bool keep;
    const char* value;
    const char* key;
  } cases[] = {
      {false, "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xE4\xB8\xAD", "k\xEF\xBF\xBD"},
      {true, "a\xFF\xC3(b\xE4\xB8\xAD", "k\xFF"},
  };
  // Bad UTF-8 does not fail the parse in either mode. When replaced, each bad byte becomes its own
  // U+FFFD (EF BF BD), and the "(" after 0xC3 is kept.
  for (const auto& c : cases) {
    auto r = LazyJson::parse(text, {.keepBadUTF8 = c.keep});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->field("name").str(), c.value) << c.keep;
    EXPECT_EQ(r->member("name").text(), c.value) << c.keep;
    std::vector<std::string> keys;
    // Keys go through keyText() of the parsed object, so they follow keepBadUTF8 just as values
    // do.
    r->forEachMember(
        [&](std::string_view rawKey, const LazyJson&) { keys.push_back(r->keyText(rawKey)); });
    EXPECT_EQ(keys, (std::vector<std::string>{"name", c.key})) << c.keep;
  }
}

TEST(LazyJson, DecodesEscapesAndSurrogates) {
  // The raw literal keeps the backslashes, so the parser and not the compiler decodes them. The
  // first pair gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  auto r = LazyJson::parse(
      R"(["\ud83d\ude00", "\ud800x", "\"\\\/\b\f\n\r\t", "\u00a0\u4e2d", "\ud83d\ude00 \ud800x", "\udc00\ud800\u0041"])");
  ASSERT_TRUE(r.ok());
  std::vector<std::string> items;
  r->forEachItem([&](const LazyJson& v) { items.push_back(v.str()); });
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0], "\xF0\x9F\x98\x80");
  // A high surrogate without a low one becomes a single U+FFFD, and the character after it is
  // kept.
  EXPECT_EQ(items[1], "\xEF\xBF\xBDx");
  EXPECT_EQ(items[2], "\"\\/\b\f\n\r\t");
  EXPECT_EQ(items[3], "\xC2\xA0\xE4\xB8\xAD");
  EXPECT_EQ(items[4], "😀 \xEF\xBF\xBDx");
  EXPECT_EQ(items[5],
            "\xEF\xBF\xBD\xEF\xBF\xBD"
            "A");
}

TEST(LazyJson, FieldsMatchKeysRegardlessOfCaseExactFirst) {
  auto r = LazyJson::parse(
      R"({"LOCALE":"a","locale":"b","Locale":"c","st\u0061tes":[1],"State":{"x":"}"}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->field("Locale").str(), "c");   // the exact key, though it comes last
  EXPECT_EQ(r->field("LoCaLe").str(), "a");   // else the first one equal but for case
  EXPECT_TRUE(r->field("States").isArray());  // escaped key
  EXPECT_TRUE(r->field("state").isObject());
  EXPECT_TRUE(r->field("Missing").missing());
  std::string_view names[] = {"locale", "STATE", "nothing"};
  LazyJson out[3];
  r->fields(names, 3, out);
  // Each result lands at the index of its name. The exact key "locale" beats "LOCALE", which comes
  // earlier in the text.
  EXPECT_EQ(out[0].str(), "b");
  // The brace inside the string must not end the object early.
  EXPECT_EQ(out[1].raw(), R"({"x":"}"})");
  EXPECT_TRUE(out[2].missing());
}

TEST(LazyJson, MembersAndPathsMatchExactlyFirstWins) {
  auto r = LazyJson::parse(
      R"({"body":{"Stores":1,"stores":[2],"stores":[3],"st\u006fre":{"n":"x"}},"list":null})");
  ASSERT_TRUE(r.ok());
  // Of two identical keys the first wins, so [2] is found and not [3].
  EXPECT_EQ(r->at("body.stores").raw(), "[2]");
  EXPECT_EQ(r->at("body.Stores").raw(), "1");
  EXPECT_EQ(r->at("body.store.n").str(), "x");  // escaped key
  // These paths fail in different ways: wrong case, no such key, and a further step into an array,
  // a null and a string.
  for (const char* path : {"body.STORES", "nothing", "body.stores.x", "list.x", "body.store.n.x"}) {
    EXPECT_TRUE(r->at(path).missing()) << path;
  }
  EXPECT_TRUE(r->member("list").absent());
  EXPECT_TRUE(r->at("body").member("stores").isArray());
}

TEST(LazyJson, ReadsValuesAsTextAndAsLists) {
  auto r =
      LazyJson::parse(R"({"s":"a\nb","n":-1.5e3,"t":true,"z":null,"o":{"k":[1]},"a":[1,"x",[2]]})");
  ASSERT_TRUE(r.ok());
  struct {
    const char* name;
    std::string text;
    size_t listed;
  } cases[] = {
      {"s", "a\nb", 1},         {"n", "-1.5e3", 1},         {"t", "true", 1},   {"z", "", 0},
      {"o", R"({"k":[1]})", 1}, {"a", R"([1,"x",[2]])", 3}, {"missing", "", 0},
  };
  // text() decodes strings but keeps the source spelling of numbers, objects and arrays, so -1.5e3
  // is not reformatted. As a list, a value that is not an array counts as one item, while null and
  // a missing member give none.
  for (const auto& c : cases) {
    LazyJson v = r->member(c.name);
    EXPECT_EQ(v.text(), c.text) << c.name;
    std::vector<std::string> items;
    EXPECT_EQ(
        v.forEachInList([&](const LazyJson& item) { items.push_back(std::string(item.raw())); }),
        c.listed)
        << c.name;
    EXPECT_EQ(items.size(), c.listed) << c.name;
  }
  std::vector<std::string> items;
  // text() drops the quotes of "x", which raw() would keep.
  r->member("a").forEachInList([&](const LazyJson& item) { items.push_back(item.text()); });
  EXPECT_EQ(items, (std::vector<std::string>{"1", "x", "[2]"}));
}

TEST(LazyJson, PrefixIgnoresWhatFollows) {
  std::string text = "x = \n {\"a\": \"}\"}, more: [1, 2}; garbage";
  // Offset 3 is the blank after "=", so white space before the value has to be skipped. The
  // unbalanced text after the object does not matter.
  auto r = LazyJson::parsePrefix(text, 3);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->raw(), "{\"a\": \"}\"}");
  // The text is 39 bytes long, so offset 40 lies past its end.
  EXPECT_FALSE(LazyJson::parsePrefix(text, 40).ok());
  // Only what follows a complete value is ignored; a value cut short still fails.
  EXPECT_FALSE(LazyJson::parsePrefix("{\"a\": ", 0).ok());
}

TEST(LazyJson, TypeErrorsNameTheMember) {
  auto r = LazyJson::parse(R"({"a":1,"b":null,"c":"x"})");
  ASSERT_TRUE(r.ok());
  std::string out;
  // Null is accepted where a string is expected.
  EXPECT_TRUE(readJsonString(*r, "b", out).ok());
  EXPECT_TRUE(readJsonString(*r, "c", out).ok());
  EXPECT_EQ(out, "x");
  auto s = readJsonString(*r, "a", out);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "json: cannot unmarshal number into field a of type string");
  EXPECT_FALSE(memberOf(*r, "c", LazyJson::Kind::Array).ok());
  // Null passes the kind check as a missing value, whereas the string above is refused.
  EXPECT_TRUE(memberOf(*r, "b", LazyJson::Kind::Array)->missing());
}

}  // namespace
}  // namespace tingchao
