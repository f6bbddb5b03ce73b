// Diagnostic lines for the maintainer: one line each on standard error,
// prefixed with the local date and time. Never shown to the user.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tingchao {

void diag(std::string_view message);

// Replaces the destination of diagnostic lines (the whole line, prefix
// included, without the newline); an empty function restores standard error.
// Returns the previous sink. For tests.
using DiagSink = std::function<void(std::string_view)>;
DiagSink setDiagSink(DiagSink sink);

}  // namespace tingchao
