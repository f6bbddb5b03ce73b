/*
 * Runs splitHostPort over a table of addresses and compares each field of the result with the row.
 * The rows cover bracketed and bare IPv6 hosts, empty hosts, the limits of the port range and text
 * without a colon.
 */
#include "base/host_port.h"

#include <gtest/gtest.h>

namespace tingchao {
namespace {

TEST(HostPort, SplitsAtTheLastColon) {
  // When split is false the remaining fields are not compared, as there is no result to hold them.
  struct Case {
    std::string_view text;
    bool split;
    std::string_view host;
    bool bracketed;
    std::optional<int> port;
    // Separates two kinds of empty port: "99999" has an allowed length but is over 65535, so this
    // is false; "123456" is refused for its six digits alone, so it is true.
    bool malformed;
  } cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", false, 8080, false},
      {"localhost:0", true, "localhost", false, 0, false},
      {"[::1]:9000", true, "::1", true, 9000, false},
      {"[2001:db8::1]:65535", true, "2001:db8::1", true, 65535, false},
      {"::1:80", true, "::1", false, 80, false},  // unbracketed: the last colon
      {"[]:80", true, "", true, 80, false},
      {":80", true, "", false, 80, false},
      {"127.0.0.1:0080", true, "127.0.0.1", false, 80, false},
      {"127.0.0.1:65536", true, "127.0.0.1", false, std::nullopt, false},
      {"127.0.0.1:99999", true, "127.0.0.1", false, std::nullopt, false},
      {"127.0.0.1:-1", true, "127.0.0.1", false, std::nullopt, false},
      {"127.0.0.1:80x", true, "127.0.0.1", false, std::nullopt, false},
      {"127.0.0.1:", true, "127.0.0.1", false, std::nullopt, true},
      {"127.0.0.1:123456", true, "127.0.0.1", false, std::nullopt, true},
      {"127.0.0.1", false, "", false, std::nullopt, false},
      {"", false, "", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto got = splitHostPort(c.text);
    // Stops the test on a mismatch, so the checks below never read an empty optional.
    ASSERT_EQ(got.has_value(), c.split) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->host, c.host) << c.text;
    EXPECT_EQ(got->bracketed, c.bracketed) << c.text;
    EXPECT_EQ(got->port, c.port) << c.text;
    EXPECT_EQ(got->portMalformed, c.malformed) << c.text;
  }
}

}  // namespace
}  // namespace tingchao
