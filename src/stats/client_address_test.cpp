/*
 * Checks network parsing, prefix matching and the choice of client address. Tables of cases run
 * through the public functions, each with its own message on failure, and cover both address
 * families along with malformed input.
 */
#include "stats/client_address.h"

#include <gtest/gtest.h>

namespace tingchao::stats {
namespace {

TrustedProxies proxies(std::initializer_list<const char*> cidrs) {
  std::vector<Cidr> list;
  // The result is dereferenced unchecked, so callers must pass valid networks.
  for (const char* c : cidrs) list.push_back(*Cidr::parse(c));
  return TrustedProxies(std::move(list));
}

TEST(Cidr, ParsesNetworksOfBothFamilies) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The length limit depends on the family: 33 is too long for IPv4 and 129 for IPv6. A slash with
  // nothing after it is an error, not a single host.
  const Case cases[] = {
      {"10.0.0.0/8", true},   {"192.0.2.7", true}, {"::1/128", true},    {"2001:db8::/32", true},
      {"10.0.0.0/33", false}, {"::/129", false},   {"10.0.0.0/", false}, {"example.org", false},
      {"10.0.0.0/8x", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(Cidr::parse(c.text).has_value(), c.valid) << c.text;
}

TEST(Cidr, ContainsByPrefix) {
  struct Case {
    const char* cidr;
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},        {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/25", "192.168.1.127", true}, {"192.168.1.0/25", "192.168.1.128", false},
      {"192.0.2.7", "192.0.2.7", true},          {"192.0.2.7", "192.0.2.8", false},
      {"2001:db8::/32", "2001:db8:1::5", true},  {"2001:db8::/32", "2001:db9::5", false},
      {"0.0.0.0/0", "203.0.113.9", true},        {"0.0.0.0/0", "2001:db8::1", false},
      {"::ffff:10.0.0.0/104", "10.1.2.3", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cidr::parse(c.cidr)->contains(*parseIp(c.address)), c.inside)
        << c.cidr << " " << c.address;
  }
}

TEST(TrustedProxies, ClientIsTheRightmostUntrustedHop) {
  // The IPv4 network and the IPv6 loopback are the trusted hops in the cases below.
  const TrustedProxies trusted = proxies({"10.0.0.0/8", "::1/128"});
  struct Case {
    const char* name;
    const char* peer;
    std::vector<std::string> forwarded;
    const char* client;
  };
  const Case cases[] = {
      {"no proxy configured for this peer", "203.0.113.5", {"198.51.100.1"}, "203.0.113.5"},
      {"one proxy", "10.0.0.2", {"198.51.100.1"}, "198.51.100.1"},
      {"what the client wrote itself is ignored",
       "10.0.0.2",
       {"1.1.1.1, 198.51.100.1"},
       "198.51.100.1"},
      {"two proxies", "10.0.0.2", {"198.51.100.1, 10.0.0.9"}, "198.51.100.1"},
      {"headers in order", "10.0.0.2", {"1.1.1.1", "198.51.100.1, 10.0.0.9"}, "198.51.100.1"},
      {"no header", "10.0.0.2", {}, "10.0.0.2"},
      {"all hops trusted", "10.0.0.2", {"10.0.0.7, 10.0.0.9"}, "10.0.0.7"},
      {"garbage next to the proxy", "10.0.0.2", {"198.51.100.1, not-an-ip"}, "10.0.0.2"},
      {"IPv6 proxy and client", "::1", {"2001:db8::7"}, "2001:db8::7"},
      {"spaces around hops", "10.0.0.2", {"  198.51.100.1  ,10.0.0.9 "}, "198.51.100.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(trusted.client(c.peer, c.forwarded), c.client) << c.name;
}

}  // namespace
}  // namespace tingchao::stats
