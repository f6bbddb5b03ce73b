// "ADDR:PORT" and "[IPv6]:PORT", the listen addresses of the application's
// headless mode and of the statistics service. Only the split and the port's
// digits are read here; which hosts are allowed, and the wording of a
// refusal, are each program's own.
#pragma once

#include <optional>
#include <string_view>

namespace tingchao {

struct HostPort {
  // Before the last colon, without the brackets of "[::1]"; may be empty.
  std::string_view host;
  bool bracketed = false;  // the host was written "[...]"
  // The decimal number after the last colon, 0 to 65535 (leading zeros
  // allowed); empty when there is none, it is longer than five digits, holds
  // anything but digits or is over 65535.
  std::optional<int> port;
  // Why `port` is empty: no digits at all or more than five of them
  // (malformed), as against something else that is not a port.
  bool portMalformed = false;
};

// Empty when `text` has no colon.
std::optional<HostPort> splitHostPort(std::string_view text);

}  // namespace tingchao
