#!/usr/bin/env bash
# Lockdown ("Block connections without VPN") with real packets. On with no tunnel: nothing
# reaches the outside (TCP, UDP, ICMP, DNS, IPv6) while the local network and the provider's
# API stay reachable; a connect carries traffic through the tunnel; a probe loop running
# across the disconnect never gets a packet out; the block survives the tunnel service and
# the manager killed, the manager stopped, and loads from its rules file as the boot unit
# loads it; `lockdown off` works with the manager down; uninstall leaves nothing.
set -u
HV_BIN=${HALVEX_BIN_DIR:?the folder of halvex-service and demo-provider}
. "$(dirname "$0")/lib/netns.sh"
. "$(dirname "$0")/lib/checks.sh"
hv_e2e_setup

peer_seen() { hv_in cli socat -T2 - "$@" </dev/null 2>/dev/null; }
lockdown_table() { hv_in cli nft list table inet halvex_lockdown >/dev/null 2>&1; }
service() { hv_in cli "$HV_BIN/halvex-service" "$@"; }

# Every packet from the client's own addresses that reaches "out" is a leak: through the
# tunnel they arrive from the tunnel's address instead.
hv_in out nft -f - <<'NFT'
table inet leaks {
  counter from_client { }
  chain input {
    type filter hook input priority filter; policy accept;
    ip saddr { 192.168.50.0/24, 192.168.60.0/24 } counter name from_client
    ip6 saddr fd50::/64 counter name from_client
  }
}
NFT
leaked() { hv_in out nft list counter inet leaks from_client | awk '/packets/ { print $2 }'; }

# Probes toward the outside, each of which would show up in the counter.
probe_outside() {
  peer_seen TCP4:203.0.113.2:7000,connect-timeout=1 >/dev/null
  echo x | hv_in cli socat -T1 - UDP4:203.0.113.2:7000 >/dev/null 2>&1
  hv_in cli ping -c1 -W1 203.0.113.2 >/dev/null 2>&1
  hv_dns_probe 203.0.113.2 >/dev/null
  peer_seen TCP6:[2001:db8:3::2]:7000,connect-timeout=1 >/dev/null
}
check_blocked() {
  local before
  before=$(leaked)
  probe_outside
  hv_check_eq "$1: TCP, UDP, ICMP, DNS and IPv6 to the outside leave nothing" "$(leaked)" "$before"
  hv_check_eq "$1: the local-network neighbour stays reachable" "$(peer_seen TCP4:192.168.60.3:7000)" 192.168.60.2
  hv_check "$1: the provider's API stays reachable" hv_in cli curl -sf --max-time 3 "${HV_API%/api}/ip" -o /dev/null
}
check_open() {
  hv_check_eq "$1: the outside is reached directly" "$(peer_seen TCP4:203.0.113.2:7000)" 192.168.50.2
  hv_check "$1: no lockdown table" bash -c "! ip netns exec $(hv_ns cli) nft list table inet halvex_lockdown"
}

request=$(hv_connect_request "$HV_BIN") || { hv_fail "the provider hands out a tunnel"; hv_finish; }
check_open "before lockdown"
counted=$(leaked)
probe_outside
hv_check "before lockdown: the leak counter sees the probes" test "$(leaked)" -ge $((counted + 5))

on=$(hv_call '{"op":"lockdown","enabled":true,"apiHost":"198.51.100.2","apiPort":8787}')
hv_check "lockdown on answers with the API's address" jq -e '.ok and .enabled and .apiAddresses == "198.51.100.2"' <<<"$on"
hv_check "the lockdown table has no owner" bash -c "ip netns exec $(hv_ns cli) nft list table inet halvex_lockdown | grep -qv 'flags owner'"
check_blocked "lockdown, no tunnel"
hv_check_eq "the command line reports it" "$(service lockdown status)" "on (API 198.51.100.2 port 8787)"

hv_connect "$request" || hv_finish
hv_check_eq "connected: TCP to the outside goes through the tunnel" "$(peer_seen TCP4:203.0.113.2:7000)" 10.8.0.2
hv_check_eq "connected: a name resolves through the tunnel's DNS server" \
  "$(hv_in cli getent hosts web.halvex.test | awk '{print $1}')" 10.8.0.1

# A probe every 50 ms across the disconnect: none may get out.
before=$(leaked)
hv_bg cli "$HV_DIR/probe-loop.log" bash -c 'while :; do echo x | socat -T0.05 - UDP4:203.0.113.2:7000; sleep 0.05; done'
probe_loop=$HV_LAST_PID
sleep 0.5
hv_check_eq "disconnect" "$(hv_call '{"op":"disconnect"}')" '{"ok":true}'
sleep 0.5
kill "$probe_loop" 2>/dev/null
kill "$HV_CLIENT_PID" 2>/dev/null
hv_check_eq "across the disconnect no probe got out" "$(leaked)" "$before"
check_blocked "after the disconnect"

# The tunnel service killed outright: its own table goes with it, the lockdown stays.
hv_connect "$request" || hv_finish
kill -9 "$(hv_pid_of cli 'halvex-service tunnel ')"
hv_wait_for "tunnel service killed: the tunnel is down" 5 hv_tunnel_cleared
kill "$HV_CLIENT_PID" 2>/dev/null
check_blocked "tunnel service killed"

# The manager killed, then stopped: the block does not depend on it.
kill -9 "$HV_MANAGER_PID"; wait "$HV_MANAGER_PID" 2>/dev/null
check_blocked "manager killed"
hv_manager_up "$HV_BIN" || hv_finish
hv_check "manager started again: the lockdown still stands" lockdown_table
kill "$HV_MANAGER_PID"; wait "$HV_MANAGER_PID" 2>/dev/null
check_blocked "manager stopped"

# As at boot: the rules file alone puts the block in place (the boot unit runs this).
hv_in cli nft delete table inet halvex_lockdown
hv_in cli nft -f "$HALVEX_DATA_DIR/lockdown.nft"
check_blocked "the rules file loaded as at boot"

hv_manager_up "$HV_BIN" || hv_finish
hv_connect "$request" || hv_finish
hv_check_eq "manager back: a connect works under lockdown" "$(peer_seen TCP4:203.0.113.2:7000)" 10.8.0.2
hv_call '{"op":"disconnect"}' >/dev/null
kill "$HV_CLIENT_PID" 2>/dev/null
hv_wait_for "disconnected" 5 hv_tunnel_cleared

# The way out, with the manager down.
kill "$HV_MANAGER_PID"; wait "$HV_MANAGER_PID" 2>/dev/null
hv_check_eq "lockdown off from the command line" "$(service lockdown off)" "lockdown off"
check_open "after lockdown off"
hv_check_not "no rules file left" test -e "$HALVEX_DATA_DIR/lockdown.nft"

# On again, then uninstall (units in a private /etc/systemd/system): nothing left.
hv_manager_up "$HV_BIN" || hv_finish
hv_call '{"op":"lockdown","enabled":true,"apiHost":"198.51.100.2","apiPort":8787}' >/dev/null
hv_check "on again" lockdown_table
hv_in cli unshare -m sh -c 'mount -t tmpfs tmpfs /etc/systemd/system && exec "$0" uninstall' "$HV_BIN/halvex-service" \
  >"$HV_DIR/uninstall.log" 2>&1
hv_check "uninstall" grep -q uninstalled "$HV_DIR/uninstall.log"
check_open "after uninstall"
hv_check_not "after uninstall: no data folder" test -e "$HALVEX_DATA_DIR"
hv_finish
