// Trust rules for the loopback servers tests start.
#pragma once

#include "base/url.h"

namespace tingchao::support {

// An asset address check that accepts the plain-HTTP loopback release hosts
// of the tests (the shipped check accepts HTTPS on the release hosts only).
inline bool trustLoopback(const Url& u) { return u.scheme == "http" && u.host == "127.0.0.1"; }

}  // namespace tingchao::support
