// The push channels of Desktop: the Bark address and the notification URLs
// of the settings file, delivered by the push module on its one policy.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/endpoints.h"
#include "base/tasks.h"
#include "monitor/monitor_state.h"
#include "push/push.h"

namespace tingchao {

// Sends `message` on `channel`; a failure becomes the run-log line
// "推送失败：<label>（<reason>）", which holds no secret. Cancellation (the
// application quitting) is no failure and writes nothing.
Status deliverPush(const Context& ctx, const PushChannel& channel, const PushMessage& message,
                   const PushEnv& env, MonitorState& state);

// Starts one task per channel (the Bark address when set, then every URL in
// order) and waits for none of them. A stored address that no longer parses
// is logged as a failed push.
void startPushes(TaskGroup& tasks, MonitorState& state, const PushEnv& env,
                 const PushMessage& message, const std::string& bark);

}  // namespace tingchao
