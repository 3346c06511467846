#!/usr/bin/env bash
# Time from a connect request to the first handshake, against a raw bring-up of the same
# tunnel with the plain tools (wireguard-go + wg setconf + ip address/route), in one run on
# the same namespaces (tests/e2e/lib/netns.sh). Prints both medians and their ratio, and
# where Halvex's time goes, stage by stage (bench/connect_stages.py, from the tunnel
# service's log).
#
# The handshake's moment is the one the driver records (its UAPI "get"), for both; each
# side polls its own way until there is one (the raw side `wg show`, Halvex its manager's
# stats, as the app does), and that poll's own delay is printed as a stage of its own.
#
#   sudo bench/connect.sh [ROUNDS]      (default 5; needs a build in build/linux)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
HV_BIN=${HALVEX_BIN_DIR:-$root/build/linux/bin}
rounds=${1:-5}
. "$root/tests/e2e/lib/netns.sh"
. "$root/tests/e2e/lib/checks.sh"
hv_require_root
hv_require_tunnel_role
hv_world_up
hv_server_up "$HV_BIN" >/dev/null || exit 1
hv_manager_up "$HV_BIN" >/dev/null || exit 1
request=$(hv_connect_request "$HV_BIN") || { echo "no tunnel from the provider"; exit 1; }

now_ms() { date +%s%3N; }
# The driver's record of the latest handshake, in ms since 1970 (0: none): handshake_ms SOCKET
handshake_ms() {
  printf 'get=1\n\n' | socat - "UNIX-CONNECT:$1" 2>/dev/null |
    awk -F= '$1 == "last_handshake_time_sec" {s = $2} $1 == "last_handshake_time_nsec" {n = $2}
             END {printf "%.0f\n", s * 1000 + int(n / 1000000)}'
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

# The raw bring-up: its own key, admitted at the server with the next free address.
hv_raw_tunnel_conf 10.8.0.200

raw_round() {
  local start end
  start=$(now_ms)
  ip netns exec "$(hv_ns cli)" env WG_PROCESS_FOREGROUND=1 wireguard-go -f hvraw >/dev/null 2>&1 &
  local pid=$!
  until hv_in cli wg show hvraw >/dev/null 2>&1; do sleep 0.01; done
  hv_in cli ip address add 10.8.0.200/32 dev hvraw
  hv_in cli ip link set hvraw up
  hv_in cli ip route add 10.8.0.0/24 dev hvraw
  hv_in cli wg setconf hvraw "$HV_DIR/raw.conf"
  until [ "$(hv_in cli wg show hvraw latest-handshakes | awk '{print $2}')" != 0 ]; do sleep 0.01; done
  end=$(handshake_ms /var/run/wireguard/hvraw.sock)
  kill "$pid"; wait "$pid" 2>/dev/null
  while hv_in cli ip link show hvraw >/dev/null 2>&1; do sleep 0.01; done
  echo $((end - start))
}

# The request is sent by `halvex-service test-connect` (the manager answers only programs
# of its own folder), which stays to own the tunnel until the round ends. Its start is in
# the figure (the app, already running, has none); it runs outside the namespace, since
# the control socket is a file.
# The manager's stats name a handshake (what the app reads; the socket is reached without
# entering the namespace).
handshake_reported() {
  "$HV_BIN/halvex-service" call '{"op":"stats"}' 2>/dev/null | grep -q '"handshakeMs":[1-9]'
}
ours_round() {
  local start end seen answered b64 round=$1
  b64=$(printf '%s' "$request" | base64 -w0)
  start=$(now_ms)
  stdbuf -oL "$HV_BIN/halvex-service" test-connect "$b64" 600 >"$HV_DIR/client-$round.log" 2>&1 &
  local pid=$!
  # The answer to the connect request (what the app waits for before its first reading).
  ( until grep -q '^connect:' "$HV_DIR/client-$round.log"; do sleep 0.005; done; now_ms >"$HV_DIR/answered-$round" ) &
  local watcher=$!
  until handshake_reported; do sleep 0.01; done
  seen=$(now_ms)
  end=$(handshake_ms "$HALVEX_DATA_DIR/run/wireguard/Halvex.sock")
  wait "$watcher"
  answered=$(cat "$HV_DIR/answered-$round")
  hv_call '{"op":"disconnect"}' >/dev/null
  kill "$pid"; wait "$pid" 2>/dev/null
  { ip netns exec "$(hv_ns cli)" "$HV_BIN/halvex-service" log | python3 "$root/bench/connect_stages.py" "$start" "$seen"
    echo "connect request answered (from the request) $((answered - start))"
  } >"$HV_DIR/stages-$round"
  echo $((end - start))
}

for round in $(seq "$rounds"); do
  raw_round >>"$HV_DIR/raw.ms"
  ours_round "$round" >>"$HV_DIR/ours.ms"
done
raw=$(median <"$HV_DIR/raw.ms"); ours=$(median <"$HV_DIR/ours.ms")
echo "raw bring-up (wireguard-go + wg setconf + ip): median ${raw} ms over $rounds rounds ($(tr '\n' ' ' <"$HV_DIR/raw.ms"))"
echo "Halvex connect request to first handshake:     median ${ours} ms over $rounds rounds ($(tr '\n' ' ' <"$HV_DIR/ours.ms"))"
awk -v a="$ours" -v b="$raw" 'BEGIN {printf "ratio: %.2fx the raw bring-up\n", a / b}'
echo "Halvex, stage by stage (each from the end of the one before; the last two from the request):"
python3 "$root/bench/connect_stages.py" --table "$HV_DIR"/stages-*
