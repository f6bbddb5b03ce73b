#include "stats/options.h"

#include <array>

#include "base/text.h"
#include "stats/retention.h"

namespace tingchao::stats {
namespace {

bool readCount(std::string_view text, int& out, int most = 1'000'000) {
  if (text.empty() || text.size() > 7) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > most) return false;
  out = v;
  return true;
}

// A password in a libpq URI (user:password@host) or in its parameters.
bool carriesPassword(std::string_view db) {
  if (!startsWith(db, "postgresql://") && !startsWith(db, "postgres://")) return false;
  std::string_view rest = db.substr(db.find("//") + 2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  if (size_t at = authority.rfind('@');
      at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos) {
    return true;
  }
  size_t q = rest.find('?');
  if (q == std::string_view::npos) return false;
  for (const std::string& pair : splitString(rest.substr(q + 1), '&')) {
    if (startsWith(pair, "password=")) return true;
  }
  return false;
}

using Setter = Status (*)(ServiceOptions&, std::string_view value, bool commandLine);

struct Option {
  const char* flag;
  const char* env;
  const char* value;  // placeholder in the usage text
  const char* help;
  Setter set;
  bool repeatable = false;
};

Status setCount(int& out, std::string_view flag, std::string_view v, int least = 0) {
  int n = 0;
  if (!readCount(v, n) || n < least) return Error(format("bad %s %s", flag, v));
  out = n;
  return {};
}

const std::array<Option, 11> kOptions = {{
    {"--db", "TINGCHAO_STATS_DB", "sqlite:PATH|postgresql://...",
     "database (default sqlite:$XDG_DATA_HOME/Corvanto/tingchao-stats.db)",
     [](ServiceOptions& o, std::string_view v, bool cli) -> Status {
       if (cli && carriesPassword(v)) {
         return Error(
             "--db: a password on the command line can be read by every user of the machine; "
             "use --db-password-file, a PGPASSFILE or TINGCHAO_STATS_DB");
       }
       o.db = std::string(v);
       return {};
     }},
    {"--db-password-file", "TINGCHAO_STATS_DB_PASSWORD_FILE", "PATH",
     "PostgreSQL password: the first line of this file",
     [](ServiceOptions& o, std::string_view v, bool) -> Status {
       o.passwordFile = std::string(v);
       return {};
     }},
    {"--listen", "TINGCHAO_STATS_LISTEN", "ADDR:PORT",
     "address and port to serve on (default 127.0.0.1:8787; port 0: any)",
     [](ServiceOptions& o, std::string_view v, bool) -> Status {
       return parseListen(v, o.server.host, o.server.port);
     }},
    {"--retention-days", "TINGCHAO_STATS_RETENTION_DAYS", "N",
     "delete reports older than N whole Beijing days, once a day (default 90; 0: never)",
     [](ServiceOptions& o, std::string_view v, bool) -> Status {
       return setCount(o.retentionDays, "--retention-days", v);
     }},
    {"--rate-limit", "TINGCHAO_STATS_RATE_LIMIT", "N",
     "reports per minute per client (default 60; 0: no limit)",
     [](ServiceOptions& o, std::string_view v, bool) -> Status {
       return setCount(o.server.reportsPerMinute, "--rate-limit", v);
     }},
    {"--trusted-proxy", "TINGCHAO_STATS_TRUSTED_PROXY", "CIDR",
     "a reverse proxy whose X-Forwarded-For names the client (repeatable; in the\n"
     "                        environment, separated by spaces or commas)",
     [](ServiceOptions& o, std::string_view v, bool) -> Status {
       std::string list(v);
       for (char& c : list) {
         if (c == ',') c = ' ';
       }
       for (const std::string& item : splitString(list, ' ')) {
         if (trimSpace(item).empty()) continue;
         auto cidr = Cidr::parse(item);
         if (!cidr) return Error(format("bad --trusted-proxy %s", item));
         o.server.trustedProxies.push_back(*cidr);
       }
       return {};
     },
     true},
    {"--metrics-listen", "TINGCHAO_STATS_METRICS_LISTEN", "ADDR:PORT",
     "serve GET /metrics (Prometheus text) there, apart from the public listener (default: off)",
     [](ServiceOptions& o, std::string_view v, bool) -> Status {
       return parseListen(v, o.server.metricsHost, o.server.metricsPort);
     }},
    {"--max-connections", "TINGCHAO_STATS_MAX_CONNECTIONS", "N",
     "connections open at once, in all (default 2048)",
     [](ServiceOptions& o, std::string_view v, bool) -> Status {
       int n = 0;
       if (auto s = setCount(n, "--max-connections", v, 1); !s) return s;
       o.server.limits.maxConnections = static_cast<unsigned>(n);
       return {};
     }},
    {"--max-connections-per-address", "TINGCHAO_STATS_MAX_CONNECTIONS_PER_ADDRESS", "N",
     "connections open at once from one address (default 64; trusted proxies are exempt)",
     [](ServiceOptions& o, std::string_view v, bool) -> Status {
       int n = 0;
       if (auto s = setCount(n, "--max-connections-per-address", v, 1); !s) return s;
       o.server.limits.maxPerAddress = static_cast<unsigned>(n);
       return {};
     }},
    {"--workers", "TINGCHAO_STATS_WORKERS", "N",
     "threads that answer statistics queries (default 8)",
     [](ServiceOptions& o, std::string_view v, bool) -> Status {
       return setCount(o.server.limits.workers, "--workers", v, 1);
     }},
    {"--pool-size", "TINGCHAO_STATS_POOL_SIZE", "N", "database connections (default 4)",
     [](ServiceOptions& o, std::string_view v, bool) -> Status {
       return setCount(o.poolSize, "--pool-size", v, 1);
     }},
}};

}  // namespace

std::string serviceUsage() {
  std::string out = "usage: tingchao-stats [OPTION]...\n";
  for (const Option& o : kOptions) {
    std::string left = std::string("  ") + o.flag + " " + o.value;
    out += left + "\n                        " + o.help +
           "\n                        (environment " + o.env + ")\n";
  }
  out += "  --version             print the version and exit\n";
  out += "  --help                print this text and exit\n";
  return out;
}

Result<ServiceOptions> parseServiceOptions(const std::vector<std::string>& args,
                                           const EnvLookup& env) {
  ServiceOptions o;
  o.retentionDays = kDefaultRetentionDays;
  // The command line first, to know which options it sets; the environment
  // then fills the rest.
  std::vector<std::pair<const Option*, std::string>> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--version") {
      o.version = true;
      continue;
    }
    const Option* match = nullptr;
    std::string value;
    for (const Option& opt : kOptions) {
      std::string_view flag = opt.flag;
      if (arg == flag) {
        if (i + 1 >= args.size()) return Error(format("%s needs a value", flag));
        match = &opt;
        value = args[++i];
        break;
      }
      if (arg.size() > flag.size() && startsWith(arg, flag) && arg[flag.size()] == '=') {
        match = &opt;
        value = arg.substr(flag.size() + 1);
        break;
      }
    }
    if (!match) return Error(format("unknown argument %s", arg));
    given.emplace_back(match, value);
  }
  for (const Option& opt : kOptions) {
    bool onCommandLine = false;
    for (const auto& [g, v] : given) onCommandLine = onCommandLine || g == &opt;
    if (onCommandLine) continue;
    if (auto v = env(opt.env); v && !v->empty()) {
      if (auto s = opt.set(o, *v, false); !s) {
        return Error(format("%s: %s", opt.env, s.error().message()));
      }
    }
  }
  for (const auto& [opt, v] : given) {
    if (auto s = opt->set(o, v, true); !s) return s.error();
  }
  return o;
}

}  // namespace tingchao::stats
