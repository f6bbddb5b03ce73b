// The status of a watched target and the phase of the monitoring run, as
// codes. The store module classifies failed queries into them and the
// monitor decides by them; their texts (below) are what the settings file,
// the page's state and the run log carry.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tingchao {

enum class TargetStatus : uint8_t {
  kWaiting,
  kQuerying,
  kInStock,
  kOutOfStock,
  kNoResult,
  kThrottled,
  kVerification,
  kFailed,
};

inline constexpr std::array kTargetStatuses = {
    TargetStatus::kWaiting,      TargetStatus::kQuerying, TargetStatus::kInStock,
    TargetStatus::kOutOfStock,   TargetStatus::kNoResult, TargetStatus::kThrottled,
    TargetStatus::kVerification, TargetStatus::kFailed,
};

enum class MonitorPhase : uint8_t {
  kPaused,
  kQuerying,
  kWaitingNextRound,
  kSomeCooling,
  kAllCooling,
  kAlerted,
};

// The text shown for each code.
std::string_view statusText(TargetStatus s);
std::string_view phaseText(MonitorPhase p);

// A failure that puts the store alone on cooldown (throttling, a
// verification page) rather than being reported and retried next round.
constexpr bool coolsStore(TargetStatus s) {
  return s == TargetStatus::kThrottled || s == TargetStatus::kVerification;
}

}  // namespace tingchao
