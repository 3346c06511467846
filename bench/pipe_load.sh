#!/usr/bin/env bash
# Load on the real manager's control pipe, loopback only, bounded in count and time.
#   bench/pipe_load.sh [BUILD_DIR]     (default build/linux; build it first)
#
# 1. 1,000 clients at once against `halvex-service service`: 600 trusted hellos (a copy of
#    the load program named as the desktop host, next to the service program), 200
#    refused callers (the same program under another name) and 200 silent clients that
#    connect and never write or read (the manager closes each once its time for a request
#    is up). Prints answered / refused / lost and how long the hellos took, the manager's
#    peak memory and peak thread count, then stops the manager while the silent clients
#    keep their sockets open and prints how long the stop took.
# 2. Throughput of hello: the manager against a minimal Unix-socket server (thread per
#    connection, one line in, one line out), same clients, same run; prints the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/linux}"
bin="$build/bin"
for program in halvex-service pipe-load; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program: build first (cmake --build --preset linux)"; exit 1; }
done

work="$(mktemp -d /tmp/halvex-pipe-load.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

cp "$bin/halvex-service" "$work/halvex-service"
cp "$bin/pipe-load" "$work/halvex"      # trusted: the desktop host's name in the install folder
cp "$bin/pipe-load" "$work/intruder"    # refused: any other program
export HALVEX_PIPE="$work/service.sock" HALVEX_DATA_DIR="$work/data"

start_manager() {
  rm -f "$HALVEX_PIPE"
  "$work/halvex-service" service 2>>"$work/service.log" &
  manager=$!
  pids+=("$manager")
  for _ in $(seq 100); do [ -S "$HALVEX_PIPE" ] && return; sleep 0.05; done
  echo "the manager did not open its pipe; see $work/service.log"; exit 1
}

status_field() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$2/status" 2>/dev/null || true; }

start_manager
( peak=0; while kill -0 "$manager" 2>/dev/null; do
    t=$(status_field Threads "$manager"); [ -n "$t" ] && [ "$t" -gt "$peak" ] && peak=$t && echo "$peak" >"$work/threads"
    sleep 0.02; done ) &
pids+=("$!")

"$work/halvex" clients "$HALVEX_PIPE" --hello 600 --silent 200 --hold-file "$work/release" >"$work/trusted.out" &
trusted=$!
pids+=("$trusted")
"$work/intruder" clients "$HALVEX_PIPE" --hello 200 >"$work/refused.out"
for _ in $(seq 600); do [ -s "$work/trusted.out" ] && break; sleep 0.05; done
peak_kib=$(status_field VmHWM "$manager")
echo "trusted clients:  $(cat "$work/trusted.out")"
echo "refused clients:  $(cat "$work/refused.out")"
echo "manager peak:     ${peak_kib} KiB resident, $(cat "$work/threads" 2>/dev/null || echo '?') threads"

stop_start=$(date +%s.%N)
kill -TERM "$manager"
for _ in $(seq 400); do kill -0 "$manager" 2>/dev/null || break; sleep 0.025; done
if kill -0 "$manager" 2>/dev/null; then
  echo "manager stop:     NOT finished after 10 s with silent clients connected"
  stop_ok=1
else
  echo "manager stop:     $(awk -v a="$stop_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s with silent clients connected"
  stop_ok=0
fi
touch "$work/release"
wait "$trusted" 2>/dev/null || true

start_manager
ours=$("$work/halvex" throughput "$HALVEX_PIPE" --workers 4 --requests 500)
kill -TERM "$manager"; wait "$manager" 2>/dev/null || true
"$work/halvex" echo-server "$work/echo.sock" &
pids+=("$!")
for _ in $(seq 100); do [ -S "$work/echo.sock" ] && break; sleep 0.05; done
floor=$("$work/halvex" throughput "$work/echo.sock" --workers 4 --requests 500)
rate() { echo "$1" | sed -n 's/.*per_second=\([0-9]*\).*/\1/p'; }
echo "hello throughput: manager $(rate "$ours")/s, minimal server $(rate "$floor")/s, ratio $(awk -v a="$(rate "$ours")" -v b="$(rate "$floor")" 'BEGIN { printf "%.2f", a / b }')"

lost=$(sed -n 's/.*lost=\([0-9]*\).*/\1/p' "$work/trusted.out")
answered=$(sed -n 's/.*answered=\([0-9]*\).*/\1/p' "$work/trusted.out")
[ "$lost" = 0 ] && [ "$answered" = 600 ] && [ "$stop_ok" = 0 ]
