#!/usr/bin/env bash
# The real window under Xvfb, with every outside service on a closed loopback
# port (the catalog refresh fails at once and the built-in cn catalog shows):
#   time    time from exec to the cn catalog on screen (the loading cover gone),
#           median of RUNS launches (default 5)
#   memory  PSS of the whole desktop (the program and its WebKit processes)
#           5 s after the catalog shows, median of RUNS launches
#   trace   where the start-up time goes: with TINGCHAO_TRACE set, each
#           step's time after exec (median of RUNS launches), each process's
#           CPU time by the moment the catalog shows, and that moment
#   bench/ui_window.sh time|memory|trace [path/to/tingchao] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:?time or memory}"
bin="$(realpath "${2:-build/ci/src/app/tingchao}")"
runs="${3:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/pixel_wait" bench/ui_pixel_wait.c -lX11

cat >"$work/one.sh" <<'ONE'
set -u
mode="$1" bin="$2" work="$3" out="${4:-}"
home="$(mktemp -d -p "$work")"
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
[ "$mode" = trace ] && export TINGCHAO_TRACE=1
export TINGCHAO_STORE_CN_BASE=http://127.0.0.1:9 TINGCHAO_STORE_GLOBAL_BASE=http://127.0.0.1:9
export TINGCHAO_STATS_BASE=http://127.0.0.1:9 TINGCHAO_RELEASE_API=http://127.0.0.1:9/releases/latest
start=$(date +%s%N)
"$bin" >/dev/null 2>"$home/err" &
pid=$!
# A point inside the monitor card: white once no loading cover lies over it.
shown=$("$work/pixel_wait" 700 400 ffffff 30) || { echo "catalog did not show" >&2; kill -KILL $pid; exit 1; }
if [ "$mode" = time ]; then
  echo $(( (shown - start) / 1000000 ))
elif [ "$mode" = trace ]; then
  # CPU time each process had used by then (user + system; printed in place
  # of a time after exec), a figure that a busy machine disturbs less than
  # the wall-clock times.
  tick=$(getconf CLK_TCK)
  for p in $pid $(pgrep -P $pid); do
    awk -v t="$tick" -v s="$start" -v name="$(cat /proc/$p/comm)" \
      '{ printf "trace %.0f CPU time used by %s\n", s / 1e6 + ($14 + $15) * 1000 / t, name }' "/proc/$p/stat" >>"$home/cpu"
  done
  sleep 0.3
else
  sleep 5
  pids="$pid"
  frontier="$pid"
  while [ -n "$frontier" ]; do
    next=""
    for p in $frontier; do next="$next $(pgrep -P "$p" || true)"; done
    frontier="$(echo $next)"
    pids="$pids $frontier"
  done
  total=0
  for p in $pids; do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
    echo "  $(cat /proc/$p/comm 2>/dev/null) $p ${kb:-0} kB" >&2
  done
  echo $((total / 1024))
fi
kill -TERM $pid
wait $pid || true
if [ "$mode" = trace ]; then
  # Step name, then milliseconds after exec; the first time a step is seen.
  awk -v s="$start" -v shown="$shown" '
    /^trace [0-9.]+ / { t = $2; $1 = ""; $2 = ""; sub(/^ +/, ""); if (!($0 in seen)) { seen[$0] = 1; printf "%s\t%.0f\n", $0, t - s / 1e6 } }
    END { printf "catalog on screen\t%.0f\n", (shown - s) / 1e6 }' "$home/err" "$home/cpu" >"$out"
fi
ONE

if [ "$mode" = trace ]; then
  for i in $(seq 1 "$runs"); do
    xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/one.sh" trace "$bin" "$work" "$work/run$i.tsv"
  done
  # Median per step, in time order.
  cat "$work"/run*.tsv | awk -F'\t' '
    { if (!($1 in idx)) { idx[$1] = ++k; name[k] = $1 } v[$1] = v[$1] " " $2 }
    END {
      for (i = 1; i <= k; i++) {
        m = split(v[name[i]], a, " ")
        for (x = 1; x <= m; x++) for (y = x + 1; y <= m; y++) if (a[y] + 0 < a[x] + 0) { t = a[x]; a[x] = a[y]; a[y] = t }
        printf "%6d ms  %s\n", a[int((m + 1) / 2)], name[i]
      }
    }' | sort -n
  exit 0
fi

values=()
for i in $(seq 1 "$runs"); do
  v=$(xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/one.sh" "$mode" "$bin" "$work")
  values+=("$v")
  echo "run $i: $v $([ "$mode" = time ] && echo ms || echo MB)"
done
median=$(printf '%s\n' "${values[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
if [ "$mode" = time ]; then
  echo "exec to catalog on screen: median $median ms of $runs"
else
  echo "desktop PSS 5 s after the catalog shows: median $median MB of $runs"
fi
