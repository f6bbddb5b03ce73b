/*
 * Counts what happens to requests, reports and database calls in memory, and renders the totals in
 * the Prometheus text format. The recording methods add to counters and maps under one mutex, so
 * they may be called from several threads at once. text() holds the same mutex while it builds the
 * page, so its figures belong to a single moment. The open connection count is not kept here: the
 * caller passes it in at rendering time.
 */
#include "stats/metrics.h"

#include <cstdio>

namespace tingchao::stats {
namespace {

constexpr std::string_view kPaths[] = {"/api/iphone-stock/events", "/iphone-stock/api/stats",
                                       "/healthz"};
// Clients count as rate-limited for a minute after their last refusal.
constexpr std::chrono::minutes kLimitedFor{1};

// Only an exact match keeps its path: "/healthz" stays, while "/healthz/" becomes "other". Since
// clients choose the path, this keeps them from adding a new time series with each made-up one.
std::string pathLabel(std::string_view path) {
  for (std::string_view p : kPaths) {
    if (p == path) return std::string(p);
  }
  return "other";
}

// Nine significant digits at most, without trailing zeros: 0.25 gives "0.25". The longest result,
// with sign and exponent, fits well within the buffer.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

}  // namespace

void Metrics::request(std::string_view path, int status, std::chrono::nanoseconds took) {
  const std::string label = pathLabel(path);
  const double seconds = std::chrono::duration<double>(took).count();
  MutexLock lock(mu_);
  ++requests_[{label, status}];
  Histogram& h = durations_[label];
  for (size_t i = 0; i < kBucketCount; ++i) {
    // Buckets are cumulative, as the format requires, so there is no break at the first match:
    // with bounds 0.1, 0.5 and 1, a request of 0.3 s raises the last two.
    if (seconds <= kBuckets[i]) ++h.buckets[i];
  }
  ++h.count;
  h.sum += seconds;
}

void Metrics::report(std::string_view outcome) {
  MutexLock lock(mu_);
  ++reports_[std::string(outcome)];
}

void Metrics::refusal(std::string_view reason) {
  MutexLock lock(mu_);
  ++refusals_[std::string(reason)];
}

void Metrics::rateLimited(const std::string& client) {
  const TimePoint now = clock_.now();
  MutexLock lock(mu_);
  ++rateLimited_;
  // A repeated refusal overwrites the client's time and so restarts its minute. Three refusals of
  // one client add 3 to the counter but 1 to the gauge.
  limitedClients_[client] = now;
}

void Metrics::databaseError() {
  MutexLock lock(mu_);
  ++databaseErrors_;
}

std::string Metrics::text(size_t connections) {
  const TimePoint now = clock_.now();
  MutexLock lock(mu_);
  for (auto it = limitedClients_.begin(); it != limitedClients_.end();) {
    // Drops clients whose last refusal is a minute old or more, so that the size printed below is
    // the gauge's value. erase() returns the next iterator, which keeps the loop valid.
    it = now - it->second >= kLimitedFor ? limitedClients_.erase(it) : std::next(it);
  }
  std::string out;
  out += "# HELP tingchao_stats_requests_total Requests answered, by path and status.\n";
  out += "# TYPE tingchao_stats_requests_total counter\n";
  for (const auto& [k, n] : requests_) {
    out += "tingchao_stats_requests_total{path=\"" + k.first + "\",status=\"" +
           std::to_string(k.second) + "\"} " + std::to_string(n) + "\n";
  }
  out +=
      "# HELP tingchao_stats_request_duration_seconds Time from a request's headers to its"
      " answer.\n";
  out += "# TYPE tingchao_stats_request_duration_seconds histogram\n";
  for (const auto& [path, h] : durations_) {
    for (size_t i = 0; i < kBucketCount; ++i) {
      out += "tingchao_stats_request_duration_seconds_bucket{path=\"" + path + "\",le=\"" +
             number(kBuckets[i]) + "\"} " + std::to_string(h.buckets[i]) + "\n";
    }
    // Requests slower than the last bound appear in no stored bucket, so +Inf is taken from the
    // total count.
    out += "tingchao_stats_request_duration_seconds_bucket{path=\"" + path + "\",le=\"+Inf\"} " +
           std::to_string(h.count) + "\n";
    out += "tingchao_stats_request_duration_seconds_sum{path=\"" + path + "\"} " + number(h.sum) +
           "\n";
    out += "tingchao_stats_request_duration_seconds_count{path=\"" + path + "\"} " +
           std::to_string(h.count) + "\n";
  }
  out += "# HELP tingchao_stats_reports_total Reports received, by outcome.\n";
  out += "# TYPE tingchao_stats_reports_total counter\n";
  for (const auto& [outcome, n] : reports_) {
    // The outcome is written unescaped, as is the reason below, so neither may contain a quote,
    // backslash or newline.
    out += "tingchao_stats_reports_total{outcome=\"" + outcome + "\"} " + std::to_string(n) + "\n";
  }
  out += "# HELP tingchao_stats_refusals_total Requests and connections refused, by reason.\n";
  out += "# TYPE tingchao_stats_refusals_total counter\n";
  for (const auto& [reason, n] : refusals_) {
    out += "tingchao_stats_refusals_total{reason=\"" + reason + "\"} " + std::to_string(n) + "\n";
  }
  out += "# HELP tingchao_stats_rate_limited_total Reports refused for their client's rate.\n";
  out += "# TYPE tingchao_stats_rate_limited_total counter\n";
  out += "tingchao_stats_rate_limited_total " + std::to_string(rateLimited_) + "\n";
  out +=
      "# HELP tingchao_stats_rate_limited_clients Clients refused for their rate within the"
      " last minute.\n";
  out += "# TYPE tingchao_stats_rate_limited_clients gauge\n";
  out += "tingchao_stats_rate_limited_clients " + std::to_string(limitedClients_.size()) + "\n";
  out += "# HELP tingchao_stats_database_errors_total Failed database calls.\n";
  out += "# TYPE tingchao_stats_database_errors_total counter\n";
  out += "tingchao_stats_database_errors_total " + std::to_string(databaseErrors_) + "\n";
  out += "# HELP tingchao_stats_connections_open Client connections open now.\n";
  out += "# TYPE tingchao_stats_connections_open gauge\n";
  out += "tingchao_stats_connections_open " + std::to_string(connections) + "\n";
  return out;
}

}  // namespace tingchao::stats
