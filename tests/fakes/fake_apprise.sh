#!/bin/sh
# A stand-in for the apprise command: records its arguments, the text and
# permission mode of the configuration file it was given, then exits with
# $FAKE_APPRISE_EXIT (0 by default). Everything goes to $FAKE_APPRISE_RECORD.
record="${FAKE_APPRISE_RECORD:?}"
: > "$record/args"
config=""
previous=""
for arg in "$@"; do
  printf '%s\n' "$arg" >> "$record/args"
  if [ "$previous" = "--config" ]; then config="$arg"; fi
  previous="$arg"
done
if [ -n "$config" ]; then
  cat "$config" > "$record/config"
  stat -c %a "$config" > "$record/mode"
  stat -c %a "$(dirname "$config")" > "$record/dirmode"
fi
if [ -n "$FAKE_APPRISE_SLEEP" ]; then sleep "$FAKE_APPRISE_SLEEP"; fi
exit "${FAKE_APPRISE_EXIT:-0}"
