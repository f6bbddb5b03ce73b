// The service's options: each one a command-line flag and an environment
// variable (TINGCHAO_STATS_...), listed once in options.cpp; the command
// line wins over the environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "stats/server.h"

namespace tingchao::stats {

struct ServiceOptions {
  std::string db;            // empty: the default SQLite file
  std::string passwordFile;  // the PostgreSQL password, first line
  int retentionDays = 90;
  int poolSize = 4;
  ServerOptions server;
  bool help = false;
  bool version = false;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads `args` (without the program name) over the environment. Fails with
// a message naming the option. A PostgreSQL password inside --db on the
// command line is refused: every user of the machine can read it there.
Result<ServiceOptions> parseServiceOptions(const std::vector<std::string>& args,
                                           const EnvLookup& env);

std::string serviceUsage();

}  // namespace tingchao::stats
