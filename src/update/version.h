// Version rules of the release check: "major.minor.patch", each part an
// unsigned 32-bit decimal number, compared numerically.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tingchao {

// Trims white space, drops one leading lower-case "v", trims again and checks
// that three "."-separated parts remain, each an unsigned decimal number of at
// most 32 bits. Returns the parts joined by "." as written (leading zeros
// stay: "v01.2.3" gives "01.2.3").
Result<std::string> normalizeVersion(std::string_view text);

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`, part by part
// as numbers ("2.0.10" is newer than "2.0.9", "02.0.0" equals "2.0.0").
// Texts that do not normalise compare as equal to everything; the release
// check only passes texts that do.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace tingchao
