#!/usr/bin/env bash
# What idle monitoring costs: back-end CPU time over two minutes of
# monitoring 20 stores against the fake store site, with the production
# pacing (3 s between requests, 30 s between rounds).
#
# It uses bench/idle_monitor (built from bench/idle_monitor.cpp with the test
# fakes): one process serves the fake store site, another runs Desktop with
# the real pickup query against it and reports its own CPU time (user +
# system, from getrusage), so the site's work is not counted. A second run
# swaps the query for one that answers at once without traffic: its CPU time
# is the loop's own cost outside the requests (waits, status writes, round
# summaries), the figure the goal of 0.2 % of one core applies to.
#
#   bench/idle_cpu.sh [build-dir]     (default: build/dev)
#   SECONDS_PER_RUN=120 STORES=20     override the run length and store count
#
# All traffic stays on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
secs="${SECONDS_PER_RUN:-120}"
stores="${STORES:-20}"
helper="$build/bench/idle_monitor"
if [ ! -x "$helper" ]; then
  cmake --build "$build" --target idle_monitor >/dev/null
fi

out=$(mktemp)
"$helper" site >"$out" &
site_pid=$!
trap 'kill "$site_pid" 2>/dev/null || true; wait "$site_pid" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 1 100); do
  [ "$(wc -l <"$out")" -ge 2 ] && break
  sleep 0.1
done
cn=$(awk '$1 == "cn" {print $2}' "$out")
global=$(awk '$1 == "global" {print $2}' "$out")
[ -n "$cn" ] && [ -n "$global" ] || { echo "fake site did not start" >&2; exit 1; }

echo "monitoring $stores stores for $secs s against the fake site ($cn)"
with_requests=$("$helper" monitor "$cn" "$global" "$secs" "$stores" 2>/dev/null)
echo "  $with_requests"
echo "the same without traffic (the loop alone)"
loop_only=$("$helper" monitor "$cn" "$global" "$secs" "$stores" noop 2>/dev/null)
echo "  $loop_only"

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
total_cpu=$(field cpu_s "$with_requests")
requests=$(field requests "$with_requests")
loop_pct=$(field cpu_pct "$loop_only")
awk -v t="$total_cpu" -v r="$requests" -v l="$loop_pct" 'BEGIN {
  printf "CPU per request (incl. its share of everything): %.2f ms\n", (r > 0 ? 1000 * t / r : 0)
  printf "loop outside the requests: %.4f %% of one core (goal: under 0.2 %%)\n", l
  exit (l < 0.2 ? 0 : 1)
}'
