/*
 * Builds access log lines and limits how often repeated diagnostics go out. A line is assembled
 * field by field, with client-chosen text passing through the quoting function first. The limiter
 * keeps its time and count under a mutex and hands the finished line to the sink after releasing
 * it.
 */
#include "stats/access_log.h"

#include <cstdio>

#include "base/timefmt.h"
#include "base/utf8.h"

namespace tingchao::stats {

std::string quoteLogField(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  auto hex = [&](unsigned char c) {
    // Four characters such as \x1B plus the terminating null fill the buffer exactly.
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8SequenceLength(s, i);
      // C1 controls (U+0080 to U+009F, e.g. the CSI of terminal commands)
      // are escaped like C0 ones.
      const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
      // One byte is escaped per pass. For C2 9B the first pass writes \xC2, and the next finds 9B
      // alone, which is no valid sequence, and writes \x9B.
      if (n == 0 || c1) {
        hex(c);
        ++i;
        continue;
      }
      // A valid sequence is copied whole, so readable text such as Chinese stays readable in the
      // log.
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          hex(c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string formatAccessLine(const AccessEntry& e) {
  char duration[32];
  // Fractional milliseconds keep short requests visible: 412 microseconds print as 0.412ms.
  std::snprintf(duration, sizeof duration, "%.3fms",
                std::chrono::duration<double, std::milli>(e.duration).count());
  std::string line = formatRFC3339UTC(e.at);
  line += ' ';
  // The client is an address this service printed itself.
  line += e.client.empty() ? std::string("-") : std::string(e.client);
  line += ' ';
  line += quoteLogField(e.method);
  line += ' ';
  line += quoteLogField(e.path);
  line += ' ';
  line += std::to_string(e.status);
  line += ' ';
  line += std::to_string(e.bytes);
  line += ' ';
  line += duration;
  line += ' ';
  line += quoteLogField(e.userAgent);
  return line;
}

ThrottledDiag::ThrottledDiag(Clock& clock, std::chrono::milliseconds every,
                             std::function<void(std::string_view)> sink)
    : clock_(clock), every_(every), sink_(std::move(sink)) {}

void ThrottledDiag::write(std::string_view line) {
  std::string out;
  {
    MutexLock lock(mu_);
    const TimePoint now = clock_.now();
    // The any_ flag lets the first line out whatever the clock reads. A suppressed line leaves
    // last_ alone, so a steady stream cannot postpone the next output.
    if (any_ && now - last_ < every_) {
      ++suppressed_;
      return;
    }
    any_ = true;
    last_ = now;
    out = std::string(line);
    if (suppressed_ > 0) {
      out += " (" + std::to_string(suppressed_) + " more like it left out)";
      suppressed_ = 0;
    }
  }
  // Called without the lock, so a slow sink does not block other writers; lines from different
  // threads may reach it in either order.
  sink_(out);
}

}  // namespace tingchao::stats
