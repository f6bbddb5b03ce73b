// Start-up timestamps for measuring how long the window takes to show.
//
// With TINGCHAO_TRACE set in the environment, each step writes one line
// "trace <realtime ms> <step>" to standard error; a script that noted the
// time before starting the program subtracts it (bench/ui_window.sh trace).
// Without it nothing is written and a step costs one cached flag test.
#pragma once

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace tingchao {

inline bool startupTraceOn() {
  static const bool on = [] {
    const char* v = std::getenv("TINGCHAO_TRACE");
    return v != nullptr && *v != '\0';
  }();
  return on;
}

inline void startupTrace(const char* step) {
  if (!startupTraceOn()) return;
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  std::fprintf(stderr, "trace %lld.%03ld %s\n",
               static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000,
               (t.tv_nsec / 1000) % 1000, step);
}

}  // namespace tingchao
