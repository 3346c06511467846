#!/usr/bin/env bash
# Recovery of a connected full tunnel after the network changes and after sleep, with real
# packets, and nothing leaving outside the tunnel meanwhile (a watch on the router counts
# every packet of the client's that passes it other than the tunnel's own UDP; pings bound
# to the physical links keep trying to leave all along):
# - the first link's address changes and the default route moves to a second link, while
#   the client sends: its traffic flows through the tunnel again within the limit;
# - the second link's address goes and the default route moves back, while the client is
#   quiet and only the server sends: the server's packets reach it again within the limit
#   (the server has to learn the client's new address, which the client tells it at once);
# - a sleep: every Halvex process and the tunnel's wireguard-go frozen (SIGSTOP) while the
#   server forgets the session, as it does once the session's lifetime runs out; after the
#   thaw traffic flows again within the limit.
#
# Limits (seconds): HV_NETWORK_LIMIT (2), HV_SLEEP_LIMIT (5); HV_FREEZE, how long the
# sleep lasts (6: longer than the tunnel service's tick and the gap that makes it a wake).
set -u
HV_BIN=${HALVEX_BIN_DIR:?the folder of halvex-service and demo-provider}
. "$(dirname "$0")/lib/netns.sh"
. "$(dirname "$0")/lib/checks.sh"
. "$(dirname "$0")/lib/recovery.sh"
network_limit=${HV_NETWORK_LIMIT:-2}
sleep_limit=${HV_SLEEP_LIMIT:-5}
freeze=${HV_FREEZE:-6}

hv_e2e_setup
hv_second_uplink
hv_leak_watch
request=$(hv_connect_request "$HV_BIN") || { hv_fail "the provider hands out a tunnel"; hv_finish; }
hv_connect "$request" || hv_finish
address=$(jq -r '.address' <<<"$request")
address=${address%/*}
hv_leak_reset  # the provider's API calls before the tunnel went outside it, as they must
hv_probe_bait eth0
hv_probe_bait eth1

# within NAME T0 LIMIT WHAT: the probe's first reply after T0 came within LIMIT seconds.
within() {
  hv_wait_reply "$1" "$2" "$3"
  local took
  took=$(hv_first_reply "$1" "$2")
  if [ -n "$took" ] && awk -v t="$took" -v l="$3" 'BEGIN { exit !(t <= l) }'; then
    hv_pass "$4 (first packet after ${took} s)"
  else
    hv_fail "$4 (${took:-no packet} after ${3} s)"
  fi
}
no_leak() { hv_check_eq "$1: nothing left outside the tunnel" "$(hv_leaked)" 0; }

# The client sends all along; the default route moves to the second link.
hv_probe_out moved 203.0.113.2
sleep 0.5
t0=$(hv_move_to_second_link)
within moved "$t0" "$network_limit" "moved to the second link: the client's traffic flows through the tunnel"
hv_probes_stop
hv_probe_bait eth0
hv_probe_bait eth1
no_leak "moved to the second link"

# Quiet client, the server sends; the default route moves back to the first link.
hv_probe_in back "$address"
hv_wait_reply back 0 5
t0=$(hv_move_back_to_first_link)
within back "$t0" "$network_limit" "moved back to the first link: the server's traffic reaches the client"
hv_probes_stop
hv_probe_bait eth0
no_leak "moved back to the first link"

# Sleep: everything of Halvex and the driver frozen; the server's session runs out.
hv_probe_out sleep 203.0.113.2
sleep 0.5
sleepers=$(hv_sleepers | tr '\n' ' ')
# shellcheck disable=SC2086
kill -STOP $sleepers
hv_server_forgets "$address/32" || hv_fail "the server forgets the session"
sleep "$freeze"
leaked_asleep=$(hv_leaked)
t0=$(hv_now)
# shellcheck disable=SC2086
kill -CONT $sleepers
hv_check_eq "asleep: nothing left outside the tunnel" "$leaked_asleep" 0
within sleep "$t0" "$sleep_limit" "woken: traffic flows through the tunnel"
hv_check "woken: the tunnel service says it renewed the session" \
  bash -c "ip netns exec $(hv_ns cli) '$HV_BIN/halvex-service' log | grep -q 'renewing the session'"
handshake_after_wake() { [ "$(hv_stats | jq -r '.handshakeMs')" -gt "${t0%.*}000" ]; }
hv_wait_for "woken: a new handshake" 5 handshake_after_wake
sleep 1
hv_probes_stop
no_leak "woken"

hv_check "still connected" jq -e '.up' <<<"$(hv_stats)"
hv_call '{"op":"disconnect"}' >/dev/null
kill "$HV_CLIENT_PID" 2>/dev/null
hv_wait_for "disconnected" 10 hv_tunnel_cleared
hv_finish
