/*
 * Keeps built answers in a map whose entries also mark builds in progress: one caller builds with
 * the lock released, while others with the same key sleep and look again. Freshness rests on an
 * entry's age and on a per-day counter that each new report raises. A list ordered by age picks
 * what to evict.
 */
#include "stats/document_cache.h"

namespace tingchao::stats {

DocumentCache::DocumentCache(Clock& clock, std::chrono::milliseconds ttl, size_t capacity)
    : clock_(clock), ttl_(ttl), capacity_(capacity) {}

uint64_t DocumentCache::generationLocked(int64_t day) const {
  auto it = generations_.find(day);
  return it == generations_.end() ? 0 : it->second;
}

void DocumentCache::invalidate(int64_t day) {
  MutexLock lock(mu_);
  ++generations_[day];
  // Reports come for the last few days only; older counters are not needed.
  if (generations_.size() > 64) {
    for (auto it = generations_.begin(); it != generations_.end();) {
      it = it->first < day - 16 ? generations_.erase(it) : std::next(it);
    }
  }
}

std::optional<std::shared_ptr<const std::string>> DocumentCache::get(
    const std::string& key, int64_t day, const std::function<std::optional<std::string>()>& build) {
  MutexLock lock(mu_);
  for (;;) {
    auto it = entries_.find(key);
    if (it == entries_.end()) break;
    Entry& e = it->second;
    if (e.building) {
      // After waking, the loop looks the key up afresh; if the build failed, a waiter builds the
      // answer itself.
      built_.wait(mu_);
      continue;
    }
    if (e.body && e.generation == generationLocked(day) && clock_.now() - e.built < ttl_) {
      return e.body;
    }
    break;
  }
  // Read before building: a report stored meanwhile raises the counter, so this answer reaches its
  // caller but is stale for the next.
  const uint64_t generation = generationLocked(day);
  auto [it, fresh] = entries_.try_emplace(key);
  if (fresh) {
    ages_.push_back(key);
    it->second.age = std::prev(ages_.end());
  }
  it->second.building = true;
  mu_.unlock();
  std::optional<std::string> body = build();
  mu_.lock();
  // The entry still exists, because eviction stops at one being built.
  Entry& e = entries_.at(key);
  e.building = false;
  std::optional<std::shared_ptr<const std::string>> out;
  if (body) {
    e.body = std::make_shared<const std::string>(std::move(*body));
    e.built = clock_.now();
    e.generation = generation;
    ages_.splice(ages_.end(), ages_, e.age);
    out = e.body;
  } else {
    e.body.reset();
  }
  while (entries_.size() > capacity_) {
    auto oldest = entries_.find(ages_.front());
    if (oldest->second.building) break;
    entries_.erase(oldest);
    ages_.pop_front();
  }
  built_.notify_all();
  return out;
}

}  // namespace tingchao::stats
