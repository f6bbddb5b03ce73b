/*
 * Checks the path from raw page text to clean text layer by layer: the reference table, the
 * decoder that looks names up in it, the folding of blanks, and cleanHTMLText, which combines them
 * with tag removal. The larger tests are tables of input and expected output, and their loops
 * print the input on failure to identify the row. Expected bytes are mostly written as UTF-8
 * escapes, so blanks that look alike stay distinguishable.
 */
#include "catalog/html_text.h"

#include <gtest/gtest.h>

#include "catalog/html_entities.h"

namespace tingchao {
namespace {

TEST(HtmlEntities, TableIsTheFullHtml5List) {
  EXPECT_EQ(htmlNamedReferenceCount(), 2231u);
  EXPECT_EQ(htmlNamedReference("amp;"), "&");
  EXPECT_EQ(htmlNamedReference("amp"), "&");
  EXPECT_EQ(htmlNamedReference("NotEqualTilde;"), "\xE2\x89\x82\xCC\xB8");
  // This name is 32 bytes with its ";", exactly kLongestHTMLReferenceName, so it is the longest
  // name the decoder will look up.
  EXPECT_EQ(htmlNamedReference("CounterClockwiseContourIntegral;"), "\xE2\x88\xB3");
  EXPECT_EQ(htmlNamedReference("nbsp"), "\xC2\xA0");
  EXPECT_EQ(htmlNamedReference("hellip"), "");  // only valid with ";"
  EXPECT_EQ(htmlNamedReference("nosuch;"), "");
}

// For "&notit;" the lookup of "notit;" fails, then "notit" and "noti" fail and "not" succeeds,
// leaving "it;" as text. The twenty-digit number checks that the value saturates above U+10FFFF
// instead of wrapping round to a valid code point.
TEST(DecodeHTMLReferences, ReadsReferencesAsBrowsersDo) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;div&gt;", "<div>"},
      {"Apple&nbsp;Store", "Apple\xC2\xA0Store"},
      {"caf&eacute;", "caf\xC3\xA9"},
      {"&hellip;", "\xE2\x80\xA6"},
      {"&hellip", "&hellip"},                       // no legacy form without ";"
      {"&ampx", "&x"},                              // legacy name at the start of the letters
      {"&notit;", "\xC2\xACit;"},                   // longest legacy name, then text
      {"&notin;", "\xE2\x88\x89"},                  // the full name wins
      {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},  // two code points
      {"&nosuch; &", "&nosuch; &"},
      {"&#169;&#xA9;&#XA9;", "\xC2\xA9\xC2\xA9\xC2\xA9"},
      {"&#169 x", "\xC2\xA9 x"},  // ";" optional
      {"&#x4E2D;&#25991;", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#99999999999999999999;", "\xEF\xBF\xBD"},
      {"&#x80;&#x9F;&#x81;", "\xE2\x82\xAC\xC5\xB8\xC2\x81"},  // Windows-1252
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#;&#x;&#xZZ;", "&#;&#x;&#xZZ;"},
      {"&", "&"},
      {"&&amp;", "&&"},
      {"\xFF&amp;\xC3", "\xFF&\xC3"},  // bad UTF-8 passes through
  };
  for (const auto& c : cases) EXPECT_EQ(decodeHTMLReferences(c.in), c.want) << c.in;
}

TEST(NormalizeSpaces, CollapsesEveryKindOfBlank) {
  // The second input is split into adjacent literals because a hex escape takes in every hex digit
  // after it: "\xA0" followed directly by "16" would be read as one escape.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  iPhone\t16 \n\r 128GB  ", "iPhone 16 128GB"},
      {"iPhone\xC2\xA0"
       "16\xE2\x80\x82"
       "128GB\xE2\x80\x83"
       "Black\xE3\x80\x80!",
       "iPhone 16 128GB Black !"},
      {"\xC2\xA0\xC2\xA0", ""},
      {"\va b\v", "a b"},
      {"a\vb", "a\vb"},
      {"\xE2\x80\x89thin\xE2\x80\x89", "thin"},  // other Unicode spaces only at the ends
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeSpaces(c.in), c.want) << c.in;
}

// The order of steps shows here: references are decoded before tags are removed, so "&lt;b&gt;"
// vanishes as a tag. A tag leaves a blank behind, which keeps "46mm", "Jet" and "Black" apart.
TEST(CleanHTMLText, DecodesStripsTagsAndNormalises) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<div class=\"a\">Aluminium</div><span>Light&nbsp;&amp;&nbsp;strong</span>",
       "Aluminium Light & strong"},
      {"46mm<b>Jet</b>Black", "46mm Jet Black"},
      {"&lt;b&gt;bold&lt;/b&gt;", "bold"},  // decoded tags are tags too
      {"a < b", "a < b"},                   // no ">" after it: no tag
      {"<br\n/>x", "x"},
      {"GPS&nbsp;+&nbsp;Cellular", "GPS + Cellular"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanHTMLText(c.in), c.want) << c.in;
}

TEST(TrimUnicodeSpace, TrimsEveryWhiteSpace) {
  EXPECT_EQ(trimUnicodeSpace("\xC2\xA0 \t上海\xE3\x80\x80"), "上海");
  EXPECT_EQ(trimUnicodeSpace(" a b "), "a b");
  EXPECT_EQ(trimUnicodeSpace(" \t "), "");
}

}  // namespace
}  // namespace tingchao
