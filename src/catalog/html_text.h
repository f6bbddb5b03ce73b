// Text taken out of the store's pages: HTML character references, tags and
// the many kinds of blank the pages use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_unicode.h"

namespace re2 {
class RE2;
}

namespace tingchao {

// The first element of a page that an element pattern of the form
// "(?s)<tag[^>]*...[^>]*>(.*?)</tag>" matches, and its content (the group).
//
// The pattern is taken in two parts: RE2 finds the leftmost opening tag, and
// the content runs to the first closing tag after it. This is exactly the
// pattern's first, shortest match (an opening tag holds no ">", so a match
// can only start at the leftmost opening tag that is followed by a closing
// tag, and that is the leftmost opening tag), found in a fraction of the
// time the whole pattern takes on a multi-megabyte content. Pages are read
// as bytes (Latin-1), so bad UTF-8 can neither hide nor break a match.
class ElementPattern {
 public:
  // `openingTag` is the pattern up to the group, e.g.
  // "(?is)<script[^>]*id=[\"']metrics[\"'][^>]*>"; `closingTag` the
  // literal after it, compared without regard to ASCII case when
  // `foldCase`. Aborts on a bad pattern: only fixed patterns are compiled.
  ElementPattern(const char* openingTag, std::string_view closingTag, bool foldCase);
  ~ElementPattern();
  ElementPattern(const ElementPattern&) = delete;
  ElementPattern& operator=(const ElementPattern&) = delete;

  // The content of the first match, or nothing. Thread-safe.
  std::optional<std::string_view> content(std::string_view page) const;

 private:
  std::unique_ptr<re2::RE2> opening_;
  std::string closing_;
  bool foldCase_;
};

// Decodes HTML character references as a browser does in text content:
// every HTML5 named reference (the longest known name wins; the legacy names
// also without ";"), decimal "&#169;" and hexadecimal "&#xA9;" references
// with or without ";". A numeric reference to 0, to a surrogate or beyond
// U+10FFFF gives U+FFFD; 0x80 to 0x9F are read as Windows-1252, as browsers
// do. Anything that is not a reference stays as written.
std::string decodeHTMLReferences(std::string_view text);

// Replaces every no-break space (U+00A0), en space (U+2002), em space
// (U+2003) and ideographic space (U+3000) by a blank, each run of ASCII white
// space by one blank, and removes white space at both ends.
std::string normalizeSpaces(std::string_view text);

// Decodes character references, replaces every tag ("<" up to the next ">")
// by a blank, then normalizeSpaces.
std::string cleanHTMLText(std::string_view text);

}  // namespace tingchao
