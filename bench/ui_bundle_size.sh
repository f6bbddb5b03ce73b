#!/usr/bin/env bash
# Size of the page's production build: the script and the style sheet,
# gzipped at level 9 as a server would send them. Fails above the budget.
#   bench/ui_bundle_size.sh [budget-in-kB, default 200]
set -euo pipefail
cd "$(dirname "$0")/../frontend"
budget_kb="${1:-200}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
npx vite build --logLevel error --outDir "$out" --emptyOutDir >/dev/null
total=0
for f in "$out"/assets/*.js "$out"/assets/*.css; do
  raw=$(stat -c %s "$f")
  gz=$(gzip -9 -c "$f" | wc -c)
  total=$((total + gz))
  printf '%-32s %8d B raw %8d B gzip\n' "$(basename "$f")" "$raw" "$gz"
done
printf 'JS + CSS gzipped: %d B (%.1f kB); budget %d kB\n' "$total" "$(echo "$total / 1000" | bc -l)" "$budget_kb"
[ "$total" -le $((budget_kb * 1000)) ] || { echo "over budget" >&2; exit 1; }
