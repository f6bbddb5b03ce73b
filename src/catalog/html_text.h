// Text taken out of the store's pages: HTML character references, tags and
// the many kinds of blank the pages use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace tingchao {

// Compiles a pattern that reads a page as bytes (Latin-1), so that bytes of
// bad UTF-8 in a page can neither hide nor break a match. Dies on a bad
// pattern: only fixed patterns are compiled.
const re2::RE2& compilePagePattern(const char* pattern);

// The content of the first element matched by `pattern`, which has the form
// "<tag[^>]*...[^>]*>(.*?)</tag>": the text between the end of the opening
// tag and the closing tag. Nothing when there is no match. Linear in the
// page, also for multi-megabyte content.
std::optional<std::string_view> elementContent(const re2::RE2& pattern, std::string_view page);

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

// `text` without the Unicode white space at both ends (ASCII white space,
// no-break, en, em, thin, ideographic and the other Unicode spaces).
std::string_view trimUnicodeSpace(std::string_view text);

// Decodes character references, replaces every tag ("<" up to the next ">")
// by a blank, then normalizeSpaces.
std::string cleanHTMLText(std::string_view text);

}  // namespace tingchao
