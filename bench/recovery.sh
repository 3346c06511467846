#!/usr/bin/env bash
# Recovery of a connected tunnel, in one run on the same namespaces (tests/e2e/lib): the
# time to the first packet through the tunnel after
#   - the network changes while the client sends (its first link's address changes, the
#     default route moves to a second link): a reply to the client's pings;
#   - the network changes while the client is quiet (the second link goes, the default
#     route moves back): a reply to the server's pings, which need the client's new address;
#   - a sleep (the tunnel's processes frozen for RECOVERY_FREEZE s while the server forgets
#     the session, as it does once the session's lifetime runs out): from the thaw.
# Halvex (a full tunnel through the manager) against a raw tunnel made with the plain tools
# (wireguard-go + wg setconf + ip; only its wireguard-go sleeps), alternately; medians and
# their ratios. A probe that gets no reply within RECOVERY_LIMIT s counts as that limit.
#
#   sudo bench/recovery.sh [ROUNDS]      (default 3; needs a build in build/linux)
#   RECOVERY_FREEZE=200 RECOVERY_FORGET=0 sudo bench/recovery.sh 1
#                                        (a freeze really longer than the session's
#                                         lifetime, the server left alone)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
HV_BIN=${HALVEX_BIN_DIR:-$root/build/linux/bin}
rounds=${1:-3}
freeze=${RECOVERY_FREEZE:-6}
forget=${RECOVERY_FORGET:-1}
limit=${RECOVERY_LIMIT:-30}
. "$root/tests/e2e/lib/netns.sh"
. "$root/tests/e2e/lib/checks.sh"
. "$root/tests/e2e/lib/recovery.sh"
hv_require_root
hv_require_tunnel_role
hv_world_up
hv_server_up "$HV_BIN" >/dev/null || exit 1
hv_manager_up "$HV_BIN" >/dev/null || exit 1
hv_second_uplink
request=$(hv_connect_request "$HV_BIN") || { echo "no tunnel from the provider"; exit 1; }
ours_address=$(jq -r '.address' <<<"$request")
ours_address=${ours_address%/*}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# The raw tunnel: its own key, admitted at the server with the next free address; it
# carries the provider's network only, where the probes go.
raw_address=10.8.0.200
hv_raw_tunnel_conf "$raw_address"

# Puts the client's links back as the world made them.
reset_links() {
  hv_in cli ip address flush dev eth1
  hv_in cli ip address flush dev eth0 scope global
  hv_in cli ip address add 192.168.50.2/24 dev eth0
  hv_in cli ip address add fd50::2/64 dev eth0 nodad
  hv_in cli ip route replace default via 192.168.50.1 dev eth0
}

raw_up() {
  ip netns exec "$(hv_ns cli)" env WG_PROCESS_FOREGROUND=1 wireguard-go -f hvraw >/dev/null 2>&1 &
  RAW_PID=$!
  until hv_in cli wg show hvraw >/dev/null 2>&1; do sleep 0.01; done
  hv_in cli ip address add "$raw_address/32" dev hvraw
  hv_in cli ip link set hvraw up
  hv_in cli ip route add 10.8.0.0/24 dev hvraw
  hv_in cli wg setconf hvraw "$HV_DIR/raw.conf"
  until [ "$(hv_in cli wg show hvraw latest-handshakes | awk '{print $2}')" != 0 ]; do sleep 0.01; done
}
raw_down() {
  kill "$RAW_PID"; wait "$RAW_PID" 2>/dev/null
  while hv_in cli ip link show hvraw >/dev/null 2>&1; do sleep 0.01; done
}

ours_up() {
  hv_connect "$request" >/dev/null || { echo "Halvex did not connect"; exit 1; }
}
ours_down() {
  hv_call '{"op":"disconnect"}' >/dev/null
  kill "$HV_CLIENT_PID" 2>/dev/null; wait "$HV_CLIENT_PID" 2>/dev/null
  until hv_tunnel_cleared; do sleep 0.05; done
}

# took NAME T0: the probe's time to its first reply after T0, or the limit.
took() {
  hv_wait_reply "$1" "$2" "$limit"
  local t
  t=$(hv_first_reply "$1" "$2")
  echo "${t:-$limit}"
}

# One round of the three events on the tunnel that is up. round KIND ADDRESS SLEEPERS-FUNCTION
round() {
  local kind=$1 address=$2 sleepers=$3 t0 pids
  hv_probe_out "$kind-moved" 10.8.0.1
  sleep 0.5
  t0=$(hv_move_to_second_link)
  took "$kind-moved" "$t0" >>"$HV_DIR/$kind-moved.s"
  hv_probes_stop

  hv_probe_in "$kind-back" "$address"
  hv_wait_reply "$kind-back" 0 5
  t0=$(hv_move_back_to_first_link)
  took "$kind-back" "$t0" >>"$HV_DIR/$kind-back.s"
  hv_probes_stop

  hv_probe_out "$kind-sleep" 10.8.0.1
  sleep 0.5
  pids=$($sleepers | tr '\n' ' ')
  # shellcheck disable=SC2086
  kill -STOP $pids
  [ "$forget" = 1 ] && hv_server_forgets "$address/32"
  sleep "$freeze"
  t0=$(hv_now)
  # shellcheck disable=SC2086
  kill -CONT $pids
  took "$kind-sleep" "$t0" >>"$HV_DIR/$kind-sleep.s"
  hv_probes_stop
}
raw_sleepers() { echo "$RAW_PID"; }

for _ in $(seq "$rounds"); do
  raw_up; round raw "$raw_address" raw_sleepers; raw_down; reset_links
  ours_up; round ours "$ours_address" hv_sleepers; ours_down; reset_links
done

report() {
  local what=$1 event=$2 raw ours
  raw=$(median <"$HV_DIR/raw-$event.s"); ours=$(median <"$HV_DIR/ours-$event.s")
  printf '%s\n  raw tunnel: median %.3f s (%s)\n  Halvex:     median %.3f s (%s)\n' "$what" \
    "$raw" "$(tr '\n' ' ' <"$HV_DIR/raw-$event.s")" "$ours" "$(tr '\n' ' ' <"$HV_DIR/ours-$event.s")"
  awk -v a="$ours" -v b="$raw" 'BEGIN {printf "  ratio: %.4fx the raw tunnel (which takes %.0fx as long)\n", a / b, b / (a > 0.0005 ? a : 0.0005)}'
}
echo "time to the first packet through the tunnel, $rounds rounds, limit $limit s:"
report "network change, client sending (address changed, default route to a second link):" moved
report "network change, client quiet, server sending (default route back to the first link):" back
report "sleep of ${freeze} s$([ "$forget" = 1 ] && echo ', the server forgetting the session'), from the thaw:" sleep
