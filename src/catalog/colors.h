// The catalog's colour vocabulary: English colour and material names as the
// online store spells them, and the Chinese display colours the catalog shows.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tingchao {

// The 46 entries of the vocabulary, English key -> Chinese display colour.
const std::vector<std::pair<std::string_view, std::string_view>>& colorVocabulary();

// The display colour for `text`:
//  - empty text gives empty text;
//  - a key equal to the text (exact, case-sensitive) gives its colour;
//  - otherwise the longest key (ties in ascending byte order) whose lower-case
//    form occurs in the lower-case text gives its colour alone ("Midnight
//    Black" gives "午夜色");
//  - no key occurs: the text unchanged, so Chinese colours pass through.
// Thread-safe.
std::string translateColor(std::string_view text);

// translateColor under its public name.
inline std::string NormalizeProductColor(std::string_view text) { return translateColor(text); }

}  // namespace tingchao
