// The push channels: the bound methods that list, add, remove and test them,
// and the delivery of an alert on every channel.
#include "monitor/desktop_push.h"

#include "monitor/desktop.h"

namespace tingchao {
namespace {

constexpr const char* kTestText = "测试推送";
constexpr const char* kBarkId = "bark";

}  // namespace

// Sends on the calling thread. A failure is both logged and returned, while a cancelled send is
// returned without a log entry.
Status deliverPush(const Context& ctx, const PushChannel& channel, const PushMessage& message,
                   const PushEnv& env, MonitorState& state) {
  Status s = channel.send(ctx, message, env);
  if (!s && !is(s.error(), errCanceled)) {
    state.addLog("推送失败：" + channel.info().label + "（" + s.error().message() + "）");
  }
  return s;
}

// Builds the channels first, Bark ahead of the saved addresses, then spawns one task per channel.
// An address that cannot be built is logged and skipped, so the others still go out.
void startPushes(TaskGroup& tasks, MonitorState& state, const PushEnv& env,
                 const PushMessage& message, const std::string& bark) {
  std::vector<PushChannel> channels;
  if (!bark.empty()) {
    auto c = PushChannel::bark(bark);
    if (c) {
      channels.push_back(std::move(*c));
    } else {
      state.addLog("推送失败：Bark（" + c.error().message() + "）");
    }
  }
  for (const std::string& url : state.pushURLs()) {
    auto c = PushChannel::parse(url, env);
    if (c) {
      channels.push_back(std::move(*c));
    } else {
      state.addLog("推送失败：推送地址（" + c.error().message() + "）");
    }
  }
  for (PushChannel& c : channels) {
    // The task may run after this call returns, so it owns its channel and copies of env and
    // message; state is captured by reference and must outlive the task.
    tasks.spawn([&state, env, message, channel = std::move(c)](const Context& ctx) {
      (void)deliverPush(ctx, channel, message, env, state);
    });
  }
}

PushEnv Desktop::pushEnv() const {
  PushEnv env;
  // Points into this Desktop, so the env and its copies must not be used after it is gone.
  env.endpoints = &endpoints_;
  env.clock = clock_;
  env.caFile = caFile_;
  env.appriseCommand = appriseCommand_;
  return env;
}

std::vector<PushChannelInfo> Desktop::GetPushChannels() {
  std::vector<PushChannelInfo> out;
  const PushEnv env = pushEnv();
  for (const std::string& url : monitor_.pushURLs()) {
    auto c = PushChannel::parse(url, env, false);
    // An address that fails to parse stays listed under the id of its raw text, which
    // RemovePushChannel can still match.
    out.push_back(c ? c->info() : PushChannelInfo{pushChannelId(url), "unknown", "无效的推送地址"});
  }
  return out;
}

Result<PushChannelInfo> Desktop::AddPushChannel(const std::string& url) {
  auto c = PushChannel::parse(url, pushEnv());
  if (!c) return c.error();
  // Saves the parsed channel's own url(), not the argument as typed; a false result becomes the
  // "already added" error below.
  auto added = monitor_.addPushURL(c->url());
  if (!added) return added.error();
  if (!*added) return Error("该推送渠道已添加");
  return c->info();
}

// Compares ids without parsing the addresses, and an id that matches nothing counts as success.
Status Desktop::RemovePushChannel(const std::string& id) {
  for (const std::string& url : monitor_.pushURLs()) {
    if (pushChannelId(url) == id) return monitor_.removePushURL(url);
  }
  return {};
}

Status Desktop::TestPush(const std::string& id) {
  const PushEnv env = pushEnv();
  std::optional<PushChannel> channel;
  // This id selects the separately stored Bark address and never searches the saved push
  // addresses.
  if (id == kBarkId) {
    std::string bark = monitor_.barkAddress();
    if (bark.empty()) return Error("Bark 手机推送未配置");
    auto c = PushChannel::bark(bark);
    if (!c) return c.error();
    channel = std::move(*c);
  } else {
    for (const std::string& url : monitor_.pushURLs()) {
      if (pushChannelId(url) != id) continue;
      auto c = PushChannel::parse(url, env);
      if (!c) return c.error();
      channel = std::move(*c);
      break;
    }
  }
  if (!channel) return Error("推送渠道不存在");
  PushMessage m;
  m.title = kTestText;
  m.body = kTestText;
  m.detectedAt = clock_->now();
  return deliverPush(ctx, *channel, m, env, monitor_);
}

}  // namespace tingchao
