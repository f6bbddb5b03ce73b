// Program entry: picks the mode from the command line. Only here are the
// outside addresses read from the environment.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/modes.h"
#include "update/update_info.h"

namespace {

const char kUsage[] =
    "墨川听潮 2026 — Apple Store pickup availability monitor\n"
    "\n"
    "Usage:\n"
    "  tingchao                          open the application window\n"
    "  tingchao --headless [--listen 127.0.0.1:PORT]\n"
    "                                    serve the same page and back end on loopback\n"
    "  tingchao query <area> <store-number> <part-number>... [--district <text>]\n"
    "                                    ask one store once and print the answer as JSON\n"
    "  tingchao --version                print the version\n"
    "  tingchao --help                   print this help\n"
    "\n"
    "Environment: TINGCHAO_STORE_CN_BASE, TINGCHAO_STORE_GLOBAL_BASE, TINGCHAO_STATS_BASE,\n"
    "TINGCHAO_RELEASE_API replace the outside addresses; TINGCHAO_TOKEN fixes the headless "
    "token.\n"
    "Push hosts: TINGCHAO_TELEGRAM_API, TINGCHAO_WECOM_API, TINGCHAO_DINGTALK_API,\n"
    "TINGCHAO_FEISHU_API, TINGCHAO_SERVERCHAN_API, TINGCHAO_NTFY_BASE.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tingchao;
  std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--version" || first == "-v") {
    std::printf("tingchao %s\n", kAppVersion);
    return 0;
  }
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const Endpoints endpoints = Endpoints::fromEnvironment();
  if (first == "query") return runQueryCommand(argc, argv, endpoints);
  if (first == "--headless") return runHeadless(argc, argv, endpoints);
  if (!first.empty()) {
    std::fprintf(stderr, "tingchao: unknown argument %s\n\n%s", argv[1], kUsage);
    return 2;
  }
  return runWindow(argc, argv, endpoints);
}
