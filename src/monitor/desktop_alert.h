// The Bark push of a stock alert, usable on its own.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tingchao {

// The push address: `address` with its query parameters title ("有货提醒"),
// body and url set (replacing any of those names; others stay), the query
// form-encoded with keys in ascending order. Fails unless `address` is an
// https URL with a host.
Result<std::string> barkPushURL(const std::string& address, const std::string& body,
                                const std::string& bagURL);

// Sends the push: one GET, 8 s in total, redirects not followed. Every
// failure is silent: no retry, no log line. `caFile` is an extra CA bundle
// (tests only).
void sendBarkPush(const Context& ctx, const std::string& address, const std::string& body,
                  const std::string& bagURL, const std::string& caFile = {});

}  // namespace tingchao
