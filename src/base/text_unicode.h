// Unicode-aware helpers of the text module: trimming and lower-casing texts
// that may hold characters beyond ASCII.
#pragma once

#include <string>
#include <string_view>

namespace tingchao {

// Without leading and trailing white space in the Unicode sense: ASCII
// white space (blank, tab, line feed, carriage return, vertical tab, form
// feed), U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000 (the ideographic space). This is what "trim" means for
// texts a person typed or pasted or a release carries.
std::string_view trimUnicodeSpace(std::string_view s);

// Lower case by the simple one-to-one case mapping of Unicode for the Latin,
// Greek, Cyrillic and Armenian letters, the full-width Latin letters and the
// letter-like symbols that have one (Kelvin sign, Angstrom sign, ...); other
// characters and bytes that are not valid UTF-8 are kept as they are.
std::string toLowerUnicode(std::string_view s);

}  // namespace tingchao
