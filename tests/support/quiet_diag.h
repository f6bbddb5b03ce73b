// Diagnostic lines dropped for the life of the object (tests that provoke
// failures on purpose, benchmarks that would otherwise measure the terminal).
#pragma once

#include <string_view>
#include <utility>

#include "base/diag.h"

namespace tingchao::support {

class QuietDiag {
 public:
  QuietDiag() : old_(setDiagSink([](std::string_view) {})) {}
  ~QuietDiag() { setDiagSink(std::move(old_)); }
  QuietDiag(const QuietDiag&) = delete;
  QuietDiag& operator=(const QuietDiag&) = delete;

 private:
  DiagSink old_;
};

}  // namespace tingchao::support
