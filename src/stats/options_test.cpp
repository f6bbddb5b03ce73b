#include "stats/options.h"

#include <gtest/gtest.h>

#include <map>

namespace tingchao::stats {
namespace {

Result<ServiceOptions> parse(std::vector<std::string> args,
                             std::map<std::string, std::string> env = {}) {
  return parseServiceOptions(args, [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(ServiceOptions, EveryOptionAlsoFromTheEnvironment) {
  auto o = parse({}, {{"TINGCHAO_STATS_DB", "sqlite:/var/lib/tingchao-stats/stats.db"},
                      {"TINGCHAO_STATS_LISTEN", "[::1]:9000"},
                      {"TINGCHAO_STATS_RETENTION_DAYS", "30"},
                      {"TINGCHAO_STATS_RATE_LIMIT", "5"},
                      {"TINGCHAO_STATS_TRUSTED_PROXY", "10.0.0.0/8, ::1/128"},
                      {"TINGCHAO_STATS_MAX_CONNECTIONS", "100"},
                      {"TINGCHAO_STATS_MAX_CONNECTIONS_PER_ADDRESS", "7"},
                      {"TINGCHAO_STATS_WORKERS", "3"},
                      {"TINGCHAO_STATS_POOL_SIZE", "2"},
                      {"TINGCHAO_STATS_DB_PASSWORD_FILE", "/etc/tingchao-stats/pg.pass"}});
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->db, "sqlite:/var/lib/tingchao-stats/stats.db");
  EXPECT_EQ(o->server.host, "::1");
  EXPECT_EQ(o->server.port, 9000);
  EXPECT_EQ(o->retentionDays, 30);
  EXPECT_EQ(o->server.reportsPerMinute, 5);
  EXPECT_EQ(o->server.trustedProxies.size(), 2u);
  EXPECT_EQ(o->server.limits.maxConnections, 100u);
  EXPECT_EQ(o->server.limits.maxPerAddress, 7u);
  EXPECT_EQ(o->server.limits.workers, 3);
  EXPECT_EQ(o->poolSize, 2);
  EXPECT_EQ(o->passwordFile, "/etc/tingchao-stats/pg.pass");
}

TEST(ServiceOptions, CommandLineWinsAndRepeats) {
  auto o = parse({"--listen", "127.0.0.1:1", "--trusted-proxy=10.0.0.1", "--trusted-proxy",
                  "192.168.0.0/16", "--rate-limit=0"},
                 {{"TINGCHAO_STATS_LISTEN", "127.0.0.1:2"},
                  {"TINGCHAO_STATS_TRUSTED_PROXY", "172.16.0.0/12"}});
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->server.port, 1);
  ASSERT_EQ(o->server.trustedProxies.size(), 2u);
  EXPECT_EQ(o->server.reportsPerMinute, 0);
}

TEST(ServiceOptions, RefusesBadValuesAndPasswordsOnTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool ok;
  };
  const Case cases[] = {
      {{"--db", "postgresql://stats:secret@db.example/tingchao"}, {}, false},
      {{"--db", "postgresql://db.example/tingchao?password=secret"}, {}, false},
      {{"--db", "postgresql://stats@db.example/tingchao"}, {}, true},
      // The environment (an environment file) is not visible to others.
      {{}, {{"TINGCHAO_STATS_DB", "postgresql://stats:secret@db.example/tingchao"}}, true},
      {{"--trusted-proxy", "example.org"}, {}, false},
      {{"--rate-limit", "-1"}, {}, false},
      {{"--workers", "0"}, {}, false},
      {{"--listen"}, {}, false},
      {{"--nonsense"}, {}, false},
      {{}, {{"TINGCHAO_STATS_RETENTION_DAYS", "ninety"}}, false},
  };
  for (const Case& c : cases) {
    auto o = parse(c.args, c.env);
    EXPECT_EQ(static_cast<bool>(o), c.ok) << (c.args.empty() ? "env" : c.args[0]);
  }
}

TEST(ServiceOptions, ListenAddresses) {
  struct Case {
    std::string_view text;
    std::string_view host;  // empty: refused
    int port;
    std::string_view message;
  } cases[] = {
      {"0.0.0.0:8787", "0.0.0.0", 8787, ""},
      {"[::]:0", "::", 0, ""},
      {"[2001:db8::5]:443", "2001:db8::5", 443, ""},
      {"8787", "", 0, "listen address must be ADDR:PORT, got 8787"},
      {":8787", "", 0, "listen address must be ADDR:PORT, got :8787"},
      {"[]:8787", "", 0, "listen address must be ADDR:PORT, got []:8787"},
      {"127.0.0.1:", "", 0, "listen address must be ADDR:PORT, got 127.0.0.1:"},
      {"127.0.0.1:100000", "", 0, "listen address must be ADDR:PORT, got 127.0.0.1:100000"},
      {"127.0.0.1:65536", "", 0, "bad port in 127.0.0.1:65536"},
      {"127.0.0.1:http", "", 0, "bad port in 127.0.0.1:http"},
  };
  for (const Case& c : cases) {
    std::string host = "unchanged";
    int port = -1;
    Status s = parseListen(c.text, host, port);
    if (c.host.empty()) {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error().message(), c.message);
      EXPECT_EQ(host, "unchanged");
    } else {
      ASSERT_TRUE(s) << c.text << ": " << s.error().message();
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
}  // namespace tingchao::stats
