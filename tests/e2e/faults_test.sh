#!/usr/bin/env bash
# Faults: the tunnel service killed; its wireguard-go killed; the app-side owner killed; the
# manager restarted while a tunnel runs; an endpoint name that does not resolve. Each leaves
# nothing behind.
set -u
HV_BIN=${HALVEX_BIN_DIR:?the folder of halvex-service and demo-provider}
. "$(dirname "$0")/lib/netns.sh"
. "$(dirname "$0")/lib/checks.sh"
hv_e2e_setup
request=$(hv_connect_request "$HV_BIN") || { hv_fail "the provider hands out a tunnel"; hv_finish; }

# The tunnel service killed outright: the kernel takes its table, its driver follows it.
hv_connect "$request" || hv_finish
tunnel=$(hv_pid_of cli 'halvex-service tunnel ')
kill -9 "$tunnel"
hv_wait_for "tunnel service killed: the manager reports the tunnel down" 5 hv_tunnel_down
hv_wait_for "tunnel service killed: the interface is gone" 5 hv_no_tunnel_interface
hv_wait_for "tunnel service killed: the firewall table is gone" 5 hv_no_firewall_table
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
  '{"error":"Unable to resolve one or more DNS hostname endpoints","ok":false}'
hv_check_clean "unresolvable endpoint"
hv_finish
