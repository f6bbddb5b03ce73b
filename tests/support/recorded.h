// What the loopback fakes keep of the requests they receive: header look-up
// and waiting for a number of matching requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tingchao::support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (case-insensitive); empty when
// there is none.
std::string headerValue(const HeaderList& headers, const std::string& name);

// Waits on `cv` (notified under `mu` whenever `requests` grows) until `n` of
// `requests` satisfy `matches`; false when `timeout` passes first.
template <class Requests, class Match>
bool waitForMatching(std::mutex& mu, std::condition_variable& cv, const Requests& requests,
                     Match matches, size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const auto& r : requests) {
      if (matches(r)) ++seen;
    }
    return seen >= n;
  });
}

}  // namespace tingchao::support
