/*
 * Decides which address a request came from and matches addresses against networks. IPv4 and IPv6
 * are both brought into one 16-byte form, so a single prefix comparison serves both families.
 * Forwarded hops are parsed one at a time from the right and tested against the configured
 * networks until one is not trusted or cannot be parsed.
 */
#include "stats/client_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/text.h"

namespace tingchao::stats {
namespace {

// The address is already in network byte order, so copying its four bytes after ten zeros and ff
// ff gives the mapped form directly.
std::array<uint8_t, 16> mapped(const in_addr& a) {
  std::array<uint8_t, 16> out{};
  out[10] = 0xff;
  out[11] = 0xff;
  std::memcpy(&out[12], &a, 4);
  return out;
}

bool isMapped(const std::array<uint8_t, 16>& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip[static_cast<size_t>(i)] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

}  // namespace

std::optional<std::array<uint8_t, 16>> parseIp(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a null-terminated string, which a view does not guarantee.
  std::string s(text);
  in_addr a4{};
  if (::inet_pton(AF_INET, s.c_str(), &a4) == 1) return mapped(a4);
  in6_addr a6{};
  if (::inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::array<uint8_t, 16> out{};
    std::memcpy(out.data(), &a6, 16);
    return out;
  }
  return std::nullopt;
}

std::optional<std::array<uint8_t, 16>> ipOf(const sockaddr* addr) {
  if (!addr) return std::nullopt;
  if (addr->sa_family == AF_INET)
    return mapped(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr);
  if (addr->sa_family == AF_INET6) {
    std::array<uint8_t, 16> out{};
    std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

std::optional<Cidr> Cidr::parse(std::string_view text) {
  text = trimSpace(text);
  std::string_view host = text;
  std::optional<int> bits;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    host = text.substr(0, slash);
    std::string_view b = text.substr(slash + 1);
    // At most three digits keep the number below 1000, so it cannot overflow before the range
    // check.
    if (b.empty() || b.size() > 3) return std::nullopt;
    int v = 0;
    for (char c : b) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    bits = v;
  }
  auto ip = parseIp(host);
  if (!ip) return std::nullopt;
  // The family is taken from the text, because after parsing an IPv4 address looks the same as its
  // mapped IPv6 form.
  const bool v4 = host.find(':') == std::string_view::npos;
  Cidr c;
  c.net = *ip;
  if (bits) {
    if (*bits > (v4 ? 32 : 128)) return std::nullopt;
    c.bits = v4 ? *bits + 96 : *bits;
  }
  for (int i = c.bits; i < 128; ++i) {
    c.net[static_cast<size_t>(i / 8)] &= static_cast<uint8_t>(~(0x80u >> (i % 8)));
  }
  return c;
}

bool Cidr::contains(const std::array<uint8_t, 16>& address) const {
  int full = bits / 8;
  if (std::memcmp(net.data(), address.data(), static_cast<size_t>(full)) != 0) return false;
  if (int rest = bits % 8; rest != 0) {
    auto mask = static_cast<uint8_t>(0xff00u >> rest);
    if ((net[static_cast<size_t>(full)] & mask) != (address[static_cast<size_t>(full)] & mask)) {
      return false;
    }
  }
  return true;
}

bool TrustedProxies::trustedIp(const std::array<uint8_t, 16>& ip) const {
  for (const Cidr& c : networks_) {
    if (c.contains(ip)) return true;
  }
  return false;
}

bool TrustedProxies::trusted(std::string_view address) const {
  // With no networks configured nothing is trusted, and parsing can be skipped.
  if (networks_.empty()) return false;
  auto ip = parseIp(address);
  return ip && trustedIp(*ip);
}

bool TrustedProxies::trusted(const sockaddr* addr) const {
  if (networks_.empty()) return false;
  auto ip = ipOf(addr);
  return ip && trustedIp(*ip);
}

std::string TrustedProxies::client(const std::string& peer,
                                   const std::vector<std::string>& forwarded) const {
  if (!trusted(peer)) return peer;
  std::vector<std::string_view> hops;
  for (const std::string& header : forwarded) {
    std::string_view rest = header;
    for (;;) {
      size_t comma = rest.find(',');
      // Several headers form one list, in order. With no comma left, substr takes the whole rest;
      // an empty piece is kept as a hop and ends the walk below.
      hops.push_back(trimSpace(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  std::string client = peer;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    auto ip = parseIp(*it);
    // A hop that is no address was not written by a proxy we trust: the
    // last trusted one is all that is known.
    if (!ip) break;
    client = std::string(*it);
    // When each hop is trusted, the walk runs out and the leftmost one is returned.
    if (!trustedIp(*ip)) break;
  }
  // The printed form of an IPv4-mapped address is the IPv4 one.
  if (auto ip = parseIp(client); ip && isMapped(*ip) && client.find(':') != std::string::npos) {
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &(*ip)[12], buf, sizeof buf);
    client = buf;
  }
  return client;
}

}  // namespace tingchao::stats
