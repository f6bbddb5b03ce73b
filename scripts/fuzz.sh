#!/usr/bin/env bash
# Runs every libFuzzer target under ASan+UBSan for a while and prints what
# each run did.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Each target starts from its committed seeds (fuzz/corpus/<target>/) plus
# the inputs earlier runs found (build/fuzz/corpus-work/<target>/, where new
# inputs go), with fuzz/<target>.dict when one exists (seeds and dictionary
# of a target named <name>_fuzz may also be fuzz/corpus/<name>/ and
# fuzz/<name>.dict). A single input may run
# up to 120 s before it counts as hanging: on a busy machine a niced fuzzer can
# stall for many seconds on inputs that take microseconds. Crashes are written to
# build/fuzz/artifacts/. FUZZ_JOBS=N runs N targets side by side (default 1).
# At the end: executions, coverage, new inputs and crashes per target; the
# exit status is 1 when any target crashed.
#
# New interesting inputs worth keeping as seeds: copy small ones from the
# work folder into fuzz/corpus/<target>/ (or `-merge=1` them there).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
shift || true
jobs="${FUZZ_JOBS:-1}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers

out=build/fuzz
mkdir -p "$out/artifacts" "$out/logs"
if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$out/fuzz" -maxdepth 1 -type f -executable -name '*fuzz*' \
    -printf '%f\n' | sort)
fi

run_one() {
  local t="$1"
  local bin="$out/fuzz/$t" seeds="fuzz/corpus/$t" work="$out/corpus-work/$t" dict="fuzz/$t.dict"
  # Seeds and dictionary may also go by the target's name without "_fuzz".
  [ -d "fuzz/corpus/${t%_fuzz}" ] && seeds="fuzz/corpus/${t%_fuzz}"
  [ -f "fuzz/${t%_fuzz}.dict" ] && dict="fuzz/${t%_fuzz}.dict"
  mkdir -p "$seeds" "$work"
  local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=120 -print_final_stats=1
    -artifact_prefix="$out/artifacts/$t-")
  [ -f "$dict" ] && args+=(-dict="$dict")
  local before
  before=$(find "$work" -type f | wc -l)
  set +e
  "$bin" "${args[@]}" "$work" "$seeds" >"$out/logs/$t.log" 2>&1
  local rc=$?
  set -e
  local execs cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$out/logs/$t.log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$out/logs/$t.log" | tail -1 | cut -d' ' -f2)
  local after
  after=$(find "$work" -type f | wc -l)
  local verdict="no crash"
  if grep -q '^SUMMARY: libFuzzer: timeout' "$out/logs/$t.log"; then
    verdict="TIME-OUT (see $out/logs/$t.log)"
  elif [ "$rc" -ne 0 ]; then
    verdict="CRASH (exit $rc, see $out/logs/$t.log)"
  fi
  printf '%-30s %8ss %12s execs  cov %6s  ft %6s  +%d inputs  %s\n' "$t" "$seconds" \
    "${execs:-?}" "${cov:-?}" "${ft:-?}" "$((after - before))" "$verdict" >"$out/logs/$t.summary"
  return "$rc"
}

failed=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=("$!")
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done

printf '\n%-30s %9s %12s\n' "target" "time" "executions"
for t in "${targets[@]}"; do cat "$out/logs/$t.summary"; done
exit "$failed"
