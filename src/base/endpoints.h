// Every outside address the application talks to or opens, in one place.
// Defaults are compiled in; only the program entry replaces them (from the
// environment), and hands the struct down.
#pragma once

#include <string>

namespace tingchao {

struct Endpoints {
  // Online store: the China site and the global site (scheme and host, no
  // trailing slash). Area prefixes and paths are added by the site module (site/areas.h).
  std::string storeCNBase = "https://www.apple.com.cn";
  std::string storeGlobalBase = "https://www.apple.com";
  // The maker's statistics service (scheme and host).
  std::string statsBase = "https://stats.tingchao.app";
  // Latest-release endpoint of the application's repository.
  std::string releaseAPI = "https://api.github.com/repos/corvanto/tingchao/releases/latest";
  std::string repository = "corvanto/tingchao";
  // The maker's fixed pages.
  std::string downloadsPage = "https://github.com/corvanto/tingchao/releases/latest";
  std::string shopPage = "https://shop.tingchao.app/";
  std::string usageArticle = "https://mp.weixin.qq.com/s/tingchao-usage";
  std::string feedbackPage = "https://weibo.com/tingchao";
  // The push services' fixed API hosts (scheme and host, no trailing slash)
  // and the public ntfy server of the bare ntfy://topic form.
  std::string telegramAPI = "https://api.telegram.org";
  std::string wecomAPI = "https://qyapi.weixin.qq.com";
  std::string dingtalkAPI = "https://oapi.dingtalk.com";
  std::string feishuAPI = "https://open.feishu.cn";
  std::string serverchanAPI = "https://sctapi.ftqq.com";
  std::string ntfyBase = "https://ntfy.sh";

  // Defaults overridden by TINGCHAO_STORE_CN_BASE, TINGCHAO_STORE_GLOBAL_BASE,
  // TINGCHAO_STATS_BASE and TINGCHAO_RELEASE_API where set and not empty;
  // the push hosts by TINGCHAO_TELEGRAM_API, TINGCHAO_WECOM_API,
  // TINGCHAO_DINGTALK_API, TINGCHAO_FEISHU_API, TINGCHAO_SERVERCHAN_API and
  // TINGCHAO_NTFY_BASE.
  static Endpoints fromEnvironment();
};

}  // namespace tingchao
