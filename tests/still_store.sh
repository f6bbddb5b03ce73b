# Sourced by the scripts that run the real window against the store
# simulator as a still store: nothing in stock, no throttles, no slow or
# failed answers.
#   start_still_store <simulator> <work folder> <label> [more simulator options]
# Starts it in the background (its output in <work>/sim.out and sim.err) and
# sets sim_pid, and cn, global and control_port from its first line; on a
# failed start says so under <label> and exits.
start_still_store() {
  local sim="$1" work="$2" label="$3"
  shift 3
  "$sim" --seed 1 --stock-chance 0 --throttle-chance 0 --slow-chance 0 --fail-chance 0 \
    --max-drought 0 "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/sim.out" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  local line loopback='http://127\.0\.0\.1:[0-9]+'
  line="$(head -n 1 "$work/sim.out")"
  if ! [[ "$line" =~ ^listening\ CN=($loopback)\ GLOBAL=($loopback)\ CONTROL=http://127\.0\.0\.1:([0-9]+)$ ]]; then
    echo "$label: the store simulator did not start: $line" >&2
    cat "$work/sim.err" >&2
    exit 1
  fi
  cn="${BASH_REMATCH[1]}" global="${BASH_REMATCH[2]}" control_port="${BASH_REMATCH[3]}"
}
