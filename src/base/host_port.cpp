/*
 * Splits at the last colon, then reads the port digit by digit; the host is a view into the
 * caller's text, which must outlive the result.
 */
#include "base/host_port.h"

namespace tingchao {

std::optional<HostPort> splitHostPort(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HostPort out;
  out.host = text.substr(0, colon);
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
    out.bracketed = true;
  }
  std::string_view digits = text.substr(colon + 1);
  // Five digits at most keep value within 99999, so the int cannot overflow.
  if (digits.empty() || digits.size() > 5) {
    out.portMalformed = true;
    return out;
  }
  int value = 0;
  for (char c : digits) {
    // Leaves port empty but not malformed.
    if (c < '0' || c > '9') return out;
    value = value * 10 + (c - '0');
  }
  if (value <= 65535) out.port = value;
  return out;
}

}  // namespace tingchao
