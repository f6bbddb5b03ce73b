// Who sent a request: the connecting address, or, when that is a trusted
// reverse proxy, the address the proxies recorded in X-Forwarded-For.
//
// Each proxy appends the address it was connected from, so only the right
// end of the list is vouched for: walking it from the right past trusted
// proxies, the first address that is not one is the client. Anything left
// of it was written by the client itself and is ignored. A peer that is not
// a trusted proxy is the client, whatever its headers say.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tingchao::stats {

// An IPv4 or IPv6 network, e.g. "10.0.0.0/8", "::1/128", "192.0.2.7" (one
// host). IPv4 is kept as IPv4-mapped IPv6.
struct Cidr {
  std::array<uint8_t, 16> net{};
  int bits = 128;

  static std::optional<Cidr> parse(std::string_view text);
  bool contains(const std::array<uint8_t, 16>& address) const;
};

// An IP address in the 16-byte form above; nothing when `text` is not one.
std::optional<std::array<uint8_t, 16>> parseIp(std::string_view text);
std::optional<std::array<uint8_t, 16>> ipOf(const sockaddr* addr);

class TrustedProxies {
 public:
  TrustedProxies() = default;
  explicit TrustedProxies(std::vector<Cidr> networks) : networks_(std::move(networks)) {}

  bool empty() const { return networks_.empty(); }
  bool trusted(std::string_view address) const;
  bool trusted(const sockaddr* addr) const;

  // The client of a request from `peer` carrying the X-Forwarded-For
  // headers `forwarded` (in the order they came).
  std::string client(const std::string& peer, const std::vector<std::string>& forwarded) const;

 private:
  bool trustedIp(const std::array<uint8_t, 16>& ip) const;
  std::vector<Cidr> networks_;
};

}  // namespace tingchao::stats
