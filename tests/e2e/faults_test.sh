#!/usr/bin/env bash
# Faults: the tunnel service killed (the manager sees it end; or a disconnect, the owner's
# loss or a manager restart follows at once); its wireguard-go killed; the app-side owner
# killed; the manager restarted while a tunnel runs; an endpoint name that does not
# resolve. Each leaves nothing behind: a killed tunnel service cannot put the resolver back
# itself, so the manager must.
set -u
HV_BIN=${HALVEX_BIN_DIR:?the folder of halvex-service and demo-provider}
. "$(dirname "$0")/lib/netns.sh"
. "$(dirname "$0")/lib/checks.sh"
hv_e2e_setup
request=$(hv_connect_request "$HV_BIN") || { hv_fail "the provider hands out a tunnel"; hv_finish; }

kill_tunnel_service() { kill -9 "$(hv_pid_of cli 'halvex-service tunnel ')"; }
# What a killed tunnel service cannot undo itself and the manager must: the resolver
# configuration (and its saved original), the routing rules and the configuration file.
check_put_back() {
  hv_check "$1: the resolver configuration is the original" \
    cmp -s "/etc/netns/$(hv_ns cli)/resolv.conf" "$HV_DIR/resolv.conf.original"
  hv_check_not "$1: no saved resolver configuration left" test -e "$HALVEX_DATA_DIR/resolv.conf.original"
  hv_check_not "$1: no configuration file" test -e "$HALVEX_DATA_DIR/Halvex.conf"
  hv_check_not "$1: no wireguard-go left" hv_pid_of cli '^wireguard-go'
  hv_check_not "$1: no routing rules" hv_has_tunnel_rules
}
manager_answers() { [ "$(hv_call '{"op":"hello"}' | jq -r .ok)" = true ]; }

# The tunnel service killed outright: the kernel takes its table, its driver follows it,
# and the manager, seeing it end, deletes the configuration and puts the resolver back.
hv_connect "$request" || hv_finish
kill_tunnel_service
hv_wait_for "tunnel service killed: the manager reports the tunnel down" 5 hv_tunnel_down
hv_wait_for "tunnel service killed: the interface is gone" 5 hv_no_tunnel_interface
hv_wait_for "tunnel service killed: the firewall table is gone" 5 hv_no_firewall_table
hv_wait_for "tunnel service killed: the manager cleans up after it" 5 hv_tunnel_cleared
check_put_back "tunnel service killed"
kill "$HV_CLIENT_PID" 2>/dev/null

# Killed, and a disconnect at once: answered ok, with the resolver back.
hv_connect "$request" || hv_finish
kill_tunnel_service
hv_check_eq "tunnel service killed, then disconnect" "$(hv_call '{"op":"disconnect"}')" '{"ok":true}'
hv_wait_for "tunnel service killed, then disconnect: the interface is gone" 5 hv_no_tunnel_interface
check_put_back "tunnel service killed, then disconnect"
kill "$HV_CLIENT_PID" 2>/dev/null

# Killed together with the app that owns the tunnel: the owner-loss stop cleans up.
hv_connect "$request" || hv_finish
kill -9 "$HV_CLIENT_PID"
kill_tunnel_service
wait "$HV_CLIENT_PID" 2>/dev/null
hv_wait_for "tunnel service and owner killed: clean" 6 hv_tunnel_cleared
check_put_back "tunnel service and owner killed"

# Killed together with the manager: the next manager puts the resolver back as it starts.
hv_connect "$request" || hv_finish
kill -9 "$(hv_pid_of cli 'halvex-service tunnel ')" "$HV_MANAGER_PID"
wait "$HV_MANAGER_PID" 2>/dev/null
hv_manager_up "$HV_BIN" || hv_finish
hv_wait_for "tunnel service and manager killed: the new manager answers" 5 manager_answers
hv_wait_for "tunnel service and manager killed: the interface is gone" 5 hv_no_tunnel_interface
check_put_back "tunnel service and manager killed, manager started again"
kill "$HV_CLIENT_PID" 2>/dev/null

# The driver process ends on its own: the watcher sees the interface go, the tunnel stops.
hv_connect "$request" || hv_finish
kill -9 "$(hv_pid_of cli '^wireguard-go')"
hv_wait_for "wireguard-go killed: the manager reports the tunnel down" 5 hv_tunnel_down
hv_wait_for "wireguard-go killed: the tunnel service ended" 5 hv_no_tunnel_service
hv_call '{"op":"disconnect"}' >/dev/null  # as the app does when it sees the tunnel down
hv_check_clean "wireguard-go killed"
kill "$HV_CLIENT_PID" 2>/dev/null

# The app that asked for the tunnel dies: the owner watch stops the tunnel.
hv_connect "$request" || hv_finish
hv_kill_owner "$HV_CLIENT_PID"

# The manager goes away while a tunnel runs, and starts again.
hv_connect "$request" || hv_finish
hv_restart_manager "$HV_BIN" || hv_finish
kill "$HV_CLIENT_PID" 2>/dev/null

# An endpoint name the resolver does not know.
bad=$(jq -c '.endpoint = "no-such-host.invalid:51820"' <<<"$request")
hv_check_eq "unresolvable endpoint" "$(hv_call "$bad")" \
  '{"code":"tunnel_start","error":"Unable to resolve one or more DNS hostname endpoints","ok":false}'
hv_check_clean "unresolvable endpoint"
hv_finish
