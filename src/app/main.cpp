// Program entry: picks the mode from the command line. Only here are the
// outside addresses read from the environment.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/messages.h"
#include "app/modes.h"
#include "update/update_info.h"

namespace tingchao {

// Returns one of two string literals, so the caller frees nothing. The Chinese text comes first
// and the English second; an option added to one has to be added to the other. main prints the
// result with fputs(), so a percent sign in it would need no escaping.
const char* usageText() {
  return pick(
      "墨川听潮 2026 — Apple Store 门店取货库存监控\n"
      "\n"
      "用法：\n"
      "  tingchao                          打开应用窗口\n"
      "  tingchao --background             不打开窗口，在后台监控（再次启动时显示窗口）\n"
      "  tingchao --headless [--listen 127.0.0.1:端口] [--start]\n"
      "                                    在本机回环地址上提供同一页面和后端；\n"
      "                                    --start 启动后立即开始监控\n"
      "  tingchao --headless --print-url   显示正在运行的无窗口模式的页面地址\n"
      "  tingchao query <地区> <门店编号> <部件号>... [--district <邮编>]\n"
      "                                    查询一家门店一次，以 JSON 输出结果\n"
      "  tingchao --version                显示版本\n"
      "  tingchao --help                   显示本帮助\n"
      "\n"
      "地区：cn、hk、jp、sg、us、uk、au。\n"
      "环境变量：TINGCHAO_STORE_CN_BASE、TINGCHAO_STORE_GLOBAL_BASE、TINGCHAO_STATS_BASE、\n"
      "TINGCHAO_RELEASE_API 替换外部服务地址；TINGCHAO_TOKEN 固定无窗口模式的访问令牌。\n"
      "推送服务地址：TINGCHAO_TELEGRAM_API、TINGCHAO_WECOM_API、TINGCHAO_DINGTALK_API、\n"
      "TINGCHAO_FEISHU_API、TINGCHAO_SERVERCHAN_API、TINGCHAO_NTFY_BASE。\n",
      "墨川听潮 2026 — Apple Store pickup availability monitor\n"
      "\n"
      "Usage:\n"
      "  tingchao                          open the application window\n"
      "  tingchao --background             run in the background without a window (a\n"
      "                                    second launch shows it)\n"
      "  tingchao --headless [--listen 127.0.0.1:PORT] [--start]\n"
      "                                    serve the same page and back end on loopback;\n"
      "                                    --start begins monitoring at once\n"
      "  tingchao --headless --print-url   print the page's address of the running\n"
      "                                    headless mode\n"
      "  tingchao query <area> <store-number> <part-number>... [--district <text>]\n"
      "                                    ask one store once and print the answer as JSON\n"
      "  tingchao --version                print the version\n"
      "  tingchao --help                   print this help\n"
      "\n"
      "Areas: cn, hk, jp, sg, us, uk, au.\n"
      "Environment: TINGCHAO_STORE_CN_BASE, TINGCHAO_STORE_GLOBAL_BASE, TINGCHAO_STATS_BASE,\n"
      "TINGCHAO_RELEASE_API replace the outside addresses; TINGCHAO_TOKEN fixes the headless "
      "token.\n"
      "Push hosts: TINGCHAO_TELEGRAM_API, TINGCHAO_WECOM_API, TINGCHAO_DINGTALK_API,\n"
      "TINGCHAO_FEISHU_API, TINGCHAO_SERVERCHAN_API, TINGCHAO_NTFY_BASE.\n");
}

// Does not exit by itself: callers return its value, which becomes the exit status. Both lines go
// to standard error, so standard output stays free for a mode's results.
int usageError(const std::string& problem) {
  complain(problem);
  std::fputs(pick("用 tingchao --help 查看用法。\n", "See tingchao --help.\n"), stderr);
  return 2;
}

}  // namespace tingchao

// Only the first argument chooses the mode. argc and argv are passed on whole, so each mode checks
// the rest itself, and what it returns is the exit status.
int main(int argc, char** argv) {
  using namespace tingchao;
  // With no argument this is empty and leads to the window. An explicit empty argument gets that
  // far too, but runWindow() then refuses it, because argc is 2.
  std::string_view first = argc > 1 ? argv[1] : "";
  // Answered before the environment's addresses are read or any mode is started, so these work
  // without a display or a configuration folder.
  if (first == "--version" || first == "-v" || first == "--help" || first == "-h") {
    // A surplus argument is refused and not ignored: "--version x" complains about x and returns
    // 2.
    if (argc > 2) {
      return usageError(std::string(pick("多余的参数：", "unexpected argument: ")) + argv[2]);
    }
    if (first == "--version" || first == "-v") {
      std::printf("tingchao %s\n", kAppVersion);
    } else {
      // Help that was asked for is a result, so it goes to standard output with status 0, unlike
      // the hint in usageError().
      std::fputs(usageText(), stdout);
    }
    return 0;
  }
  const Endpoints endpoints = Endpoints::fromEnvironment();
  if (first == "query") return runQueryCommand(argc, argv, endpoints);
  if (first == "--headless") return runHeadless(argc, argv, endpoints);
  // query and --headless have returned by now, so only an empty argument and --background may
  // pass. runWindow() looks at argv[1] again to tell these two apart.
  if (!first.empty() && first != "--background") {
    return usageError(std::string(pick("未知参数：", "unknown argument: ")) + argv[1]);
  }
  return runWindow(argc, argv, endpoints);
}
