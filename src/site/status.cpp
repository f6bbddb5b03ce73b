/*
 * Maps status and phase codes to their display texts through two plain switches that keep no
 * state. The returned views refer to string literals, so they never expire.
 */
#include "site/status.h"

namespace tingchao {

namespace {

// Shared by both functions so that the two texts cannot drift apart.
constexpr std::string_view kThrottledText = "触发风控，冷却中，稍后再尝试";

}  // namespace

std::string_view statusText(TargetStatus s) {
  // There is no default branch, which lets a compiler warn when a new code has no text.
  switch (s) {
    case TargetStatus::kWaiting:
      return "等待";
    case TargetStatus::kQuerying:
      return "查询中";
    case TargetStatus::kInStock:
      return "有货";
    case TargetStatus::kOutOfStock:
      return "无货";
    case TargetStatus::kNoResult:
      return "未返回库存";
    case TargetStatus::kThrottled:
      return kThrottledText;
    case TargetStatus::kVerification:
      return "需官网验证";
    case TargetStatus::kFailed:
      return "查询失败";
  }
  // Reached when the value is none of the named codes, such as one cast from an integer.
  return "查询失败";
}

std::string_view phaseText(MonitorPhase p) {
  switch (p) {
    case MonitorPhase::kPaused:
      return "已暂停";
    case MonitorPhase::kQuerying:
      return "正在查询";
    case MonitorPhase::kWaitingNextRound:
      return "等待下一轮";
    case MonitorPhase::kSomeCooling:
      return "部分门店冷却中，其他门店继续监控";
    case MonitorPhase::kAllCooling:
      // Every store cooling reads as the throttled status itself.
      return kThrottledText;
    case MonitorPhase::kAlerted:
      return "发现有货，已暂停";
  }
  return "已暂停";
}

}  // namespace tingchao
