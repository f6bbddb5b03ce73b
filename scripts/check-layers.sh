#!/usr/bin/env bash
# Fails when a back-end module includes a module it may not see. The layers
# (drawn at the top of src/CMakeLists.txt) from the bottom up; a module may
# include itself and what is listed for it. Tests (*_test.cpp) may include
# anything; nothing under src/ but a test includes "tests/...".
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [base]=""
  [net]="base"
  [site]="base"
  [catalog]="base net site"
  [store]="base net site"
  [update]="base net"
  [push]="base net"
  [monitor]="base net site catalog store update push"
  [shell]="base net site catalog store update push monitor"
  [app]="base net site catalog store update push monitor shell"
  [stats]="base net site"
)

failures=0
for module in "${!allowed[@]}"; do
  [ -d "src/$module" ] || continue
  while IFS=: read -r file line text; do
    included=$(sed -E 's/^#include "([a-z_]+)\/.*/\1/' <<<"$text")
    [ "$included" = "$module" ] && continue
    if [[ "$file" == *_test.cpp ]]; then
      continue
    fi
    if [[ " ${allowed[$module]} " != *" $included "* ]]; then
      echo "$file:$line: $module may not include $included: $text" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -rnE '^#include "[a-z_]+/' "src/$module" --include='*.h' --include='*.cpp' || true)
done
if [ "$failures" -gt 0 ]; then
  echo "layers: $failures include(s) against the module graph" >&2
  exit 1
fi
echo "layers: every include goes downward"
