/*
 * Builds a timestamped line and hands it to the installed sink, or to standard error when there is
 * none.
 */
#include "base/diag.h"

#include <cstdio>
#include <ctime>

#include "base/sync.h"

namespace tingchao {
namespace {
// Where lines go, and the lock that keeps them whole.
struct DiagOutput {
  Mutex mu;
  DiagSink sink GUARDED_BY(mu);
};
// Constructed on first call, so it is ready even during static initialisation.
DiagOutput& diagOutput() {
  static DiagOutput out;
  return out;
}
}  // namespace

void diag(std::string_view message) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = prefix;
  line.append(message);
  DiagOutput& out = diagOutput();
  // Held while the sink runs, so setDiagSink() cannot swap it out mid-call.
  MutexLock lock(out.mu);
  if (out.sink) {
    out.sink(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

DiagSink setDiagSink(DiagSink sink) {
  DiagOutput& out = diagOutput();
  MutexLock lock(out.mu);
  DiagSink old = std::move(out.sink);
  out.sink = std::move(sink);
  return old;
}

}  // namespace tingchao
