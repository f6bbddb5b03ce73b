/*
 * Decides stock, throttling, slowness and failures by hashing instead of keeping random state.
 * Each question turns its store, and for stock its part, into a stream number, combines it with
 * the seed and a time window or slot, and compares the resulting fraction with a chance. Nothing
 * is updated between calls, so questions may come in any order.
 */
#include "life.h"

#include <cmath>

namespace tingchao::sim {

namespace {

// A uniform number in [0, 1) from the top 53 bits of `x`.
double unit(uint64_t x) { return static_cast<double>(x >> 11) * 0x1.0p-53; }

// Separate streams for the kinds of event, so that one does not echo another.
constexpr uint64_t kStockStream = 0x73746f636bULL;
constexpr uint64_t kThrottleStream = 0x7468726f74ULL;
constexpr uint64_t kSlowStream = 0x736c6f77ULL;
constexpr uint64_t kFailStream = 0x6661696cULL;

}  // namespace

uint64_t mix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t hashText(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  // Bytes are taken unsigned so that UTF-8 bytes above 0x7f are not sign-extended into the hash;
  // the multiplication wraps modulo 2^64.
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix64(h);
}

Life::Life(LifeSettings settings, TimePoint start) : settings_(settings), start_(start) {}

double Life::elapsed(TimePoint t) const {
  return std::chrono::duration<double>(t - start_).count();
}

// Looking back one window suffices only while maxLength is at most window, as with 90 of 120 and
// 240 of 600. For t = 130 and window 120, windows 1 and 0 are tried, so an episode from 110 to 170
// is found.
bool Life::inEpisode(uint64_t stream, double t, double window, double chance, double minLength,
                     double maxLength) const {
  if (t < 0 || chance <= 0) return false;
  const auto w = static_cast<int64_t>(std::floor(t / window));
  // An episode starts in its window and may run into the next one.
  for (int64_t i = w; i >= 0 && i >= w - 1; --i) {
    // One hash decides whether the window has an episode; r + 1 and r + 2 give independent draws
    // for its start and length.
    const uint64_t r = mix64(stream ^ mix64(settings_.seed + static_cast<uint64_t>(i)));
    if (unit(r) >= chance) continue;
    const double begin = (static_cast<double>(i) + unit(mix64(r + 1))) * window;
    const double length = minLength + (maxLength - minLength) * unit(mix64(r + 2));
    if (t >= begin && t < begin + length) return true;
  }
  return false;
}

bool Life::inStock(std::string_view store, std::string_view part, TimePoint t) const {
  // The extra mix on the part keeps equal store and part texts from cancelling out in the XOR.
  const uint64_t stream = mix64(kStockStream ^ hashText(store) ^ mix64(hashText(part)));
  return inEpisode(stream, elapsed(t), 120, settings_.stockChance, 20, 90);
}

bool Life::throttled(std::string_view store, TimePoint t) const {
  return inEpisode(kThrottleStream ^ hashText(store), elapsed(t), 600, settings_.throttleChance, 60,
                   240);
}

std::chrono::milliseconds Life::slowness(std::string_view store, TimePoint t) const {
  const double s = elapsed(t);
  if (s < 0 || settings_.slowChance <= 0) return std::chrono::milliseconds(0);
  const uint64_t slot = static_cast<uint64_t>(s / 30);
  const uint64_t r = mix64(kSlowStream ^ hashText(store) ^ mix64(settings_.seed + slot));
  if (unit(r) >= settings_.slowChance) return std::chrono::milliseconds(0);
  // Draws map to 1000 up to 3999 ms; 0.5 gives 2500.
  return std::chrono::milliseconds(1000 + static_cast<int64_t>(unit(mix64(r + 1)) * 3000));
}

bool Life::failing(std::string_view store, TimePoint t) const {
  const double s = elapsed(t);
  if (s < 0 || settings_.failChance <= 0) return false;
  // Slots last 30 seconds, so 65 s falls in slot 2 and the answer holds until 90 s.
  const uint64_t slot = static_cast<uint64_t>(s / 30);
  const uint64_t r = mix64(kFailStream ^ hashText(store) ^ mix64(settings_.seed + slot));
  return unit(r) < settings_.failChance;
}

}  // namespace tingchao::sim
