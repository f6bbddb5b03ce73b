#!/usr/bin/env bash
# Where the window's start-up time goes: launches the real window under Xvfb
# RUNS times (outside services on a closed loopback port, as in
# bench/ui_window.sh) with TINGCHAO_TRACE set, and prints each step's time in
# milliseconds after exec (median over the runs), ending with the moment the
# catalog shows on screen.
#   bench/ui_trace.sh [path/to/tingchao] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/ci/src/app/tingchao}")"
runs="${2:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/pixel_wait" bench/ui_pixel_wait.c -lX11

cat >"$work/one.sh" <<'ONE'
set -u
bin="$1" work="$2" out="$3"
home="$(mktemp -d -p "$work")"
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" TINGCHAO_TRACE=1
export TINGCHAO_STORE_CN_BASE=http://127.0.0.1:9 TINGCHAO_STORE_GLOBAL_BASE=http://127.0.0.1:9
export TINGCHAO_STATS_BASE=http://127.0.0.1:9 TINGCHAO_RELEASE_API=http://127.0.0.1:9/releases/latest
start=$(date +%s%N)
"$bin" >/dev/null 2>"$home/err" &
pid=$!
shown=$("$work/pixel_wait" 700 400 ffffff 30) || { echo "catalog did not show" >&2; kill -KILL $pid; exit 1; }
# CPU time each process had used by then (user + system; printed in place
# of a time after exec), a figure that a busy machine disturbs less than the
# wall-clock times.
tick=$(getconf CLK_TCK)
for p in $pid $(pgrep -P $pid); do
  awk -v t="$tick" -v s="$start" -v name="$(cat /proc/$p/comm)" \
    '{ printf "trace %.0f CPU time used by %s\n", s / 1e6 + ($14 + $15) * 1000 / t, name }' "/proc/$p/stat" >>"$home/cpu"
done
sleep 0.3
kill -TERM $pid
wait $pid || true
# step name, then milliseconds after exec; the first time a step is seen.
awk -v s="$start" -v shown="$shown" '
  /^trace [0-9.]+ / { t = $2; $1 = ""; $2 = ""; sub(/^ +/, ""); if (!($0 in seen)) { seen[$0] = 1; printf "%s\t%.0f\n", $0, t - s / 1e6 } }
  END { printf "catalog on screen\t%.0f\n", (shown - s) / 1e6 }' "$home/err" "$home/cpu" >"$out"
ONE

for i in $(seq 1 "$runs"); do
  xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/one.sh" "$bin" "$work" "$work/run$i.tsv"
done
# Median per step, in the order of the first run.
cat "$work"/run*.tsv | awk -F'\t' -v n="$runs" '
  { if (!($1 in idx)) { idx[$1] = ++k; name[k] = $1 } v[$1] = v[$1] " " $2 }
  END {
    for (i = 1; i <= k; i++) {
      m = split(v[name[i]], a, " ")
      for (x = 1; x <= m; x++) for (y = x + 1; y <= m; y++) if (a[y] + 0 < a[x] + 0) { t = a[x]; a[x] = a[y]; a[y] = t }
      printf "%6d ms  %s\n", a[int((m + 1) / 2)], name[i]
    }
  }' | sort -n
