/*
 * Checks the ASCII and Unicode text helpers against literal expected results, including malformed
 * UTF-8 that must come back unchanged.
 */
#include "base/text.h"
#include "base/text_unicode.h"

#include <gtest/gtest.h>

namespace tingchao {
namespace {

TEST(Text, TrimAndFold) {
  EXPECT_EQ(trimSpace("  a b \n"), "a b");
  EXPECT_EQ(trimSpace(" \t "), "");
  EXPECT_TRUE(equalFoldASCII("StoreNumber", "storenumber"));
  EXPECT_FALSE(equalFoldASCII("Store", "Stores"));
  EXPECT_TRUE(containsFoldASCII("The Page You're Looking For", "page you're looking for"));
  // Two separators in a row yield an empty part between them.
  EXPECT_EQ(splitString("a::b", ':'), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Text, TrimUnicodeSpace) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\u3000Title\u3000", "Title"},
      {"\u3000\u3000", ""},
      {" \u00a0\t v2 \u2003\u202f\n", "v2"},
      {"\u0085a\u2028", "a"},
      {"中\u3000文", "中\u3000文"},
      {"\xe3\x80", "\xe3\x80"},  // a cut sequence is no space
      {"a\xa0", "a\xa0"},        // nor is a lone continuation byte
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimUnicodeSpace(c.in), c.out) << c.in;
}

TEST(Text, LowerCaseFoldsNonASCIICapitals) {
  // Besides capitals, the rows hold text that must not change: Chinese characters, ß, the signs ×
  // and ÷ that sit among the Latin letters, and invalid bytes.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ÉCLAT Bleu", "éclat bleu"},
      {"ŁÓDŹ İstanbul Ÿ", "łódź istanbul ÿ"},
      {"ΑΘΉΝΑ", "αθήνα"},
      {"МОСКВА Ёж", "москва ёж"},
      {"ＡＢＣ", "ａｂｃ"},
      {"\u212A", "k"},
      {"深空黑色 ß × ÷", "深空黑色 ß × ÷"},
      {"\xff\xc3", "\xff\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerUnicode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tingchao
