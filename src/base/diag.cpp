#include "base/diag.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tingchao {
namespace {
std::mutex& diagMu() {
  static std::mutex mu;
  return mu;
}
DiagSink& diagSink() {
  static DiagSink sink;
  return sink;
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
  std::lock_guard lock(diagMu());
  if (diagSink()) {
    diagSink()(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

DiagSink setDiagSink(DiagSink sink) {
  std::lock_guard lock(diagMu());
  DiagSink old = std::move(diagSink());
  diagSink() = std::move(sink);
  return old;
}

}  // namespace tingchao
