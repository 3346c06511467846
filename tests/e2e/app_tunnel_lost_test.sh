#!/usr/bin/env bash
# The tunnel lost under the app. First its driver dies while the app shows it connected,
# then the manager service itself is killed and started again: each time the network is
# left as it was before the connect, the app notices on its own and tells the user with a
# desktop notification, and the user gets a new tunnel back — by clicking that notification
# the first time, by the Connect key the second (an app that still thought itself connected
# would take that key as Disconnect). Then the server cannot be reached: the connect fails
# with a message and leaves the network as it was. Last, Auto-connect is switched on, which
# connects at once, and the app itself is killed while connected: the manager, watching
# it, takes the tunnel down.
. "$(dirname "$0")/lib/tour_test.sh"
command -v dunst >/dev/null || { echo "SKIP: dunst is not installed (scripts/install-deps.sh installs it)"; exit 77; }

tour_world_up "$HV_BIN" || exit 1
tour_display_up || exit 1
tour_notifications_up || exit 1
tour_app_up "$HV_BIN" || { cat "$HV_DIR/halvex.log"; exit 1; }

LOST="VPN disconnected unexpectedly"
# The app reads the tunnel's state every second and tells the user when it has gone.
tour_loss_notifications_above() { [ "$(tour_notified_count "$LOST")" -gt "$1" ]; }
tour_app_told_loss() { tour_until 10 "no \"$LOST\" notification" tour_loss_notifications_above "$1"; }
step_driver_dies() {
  kill -9 "$(hv_pid_of cli '^wireguard-go')" || { echo "no driver process to end"; return 1; }
  tour_until 10 "the manager still reports the tunnel up" hv_tunnel_down || return 1
  tour_until 10 "the tunnel service is still running" hv_no_tunnel_service || return 1
  tour_app_told_loss 0 && sleep 1  # the card's change of colour ends before the screenshot
}
step_click_notification() { tour_connect_by tour_click_notification; }

# The server's UDP port blocked on the way (a firewall, a dead server): the tunnel comes up
# without a handshake, the app gives up after its handshake wait and says so, and the user
# is not left behind a kill switch without a network.
TRY_AGAIN="The VPN could not connect. Please try again in a moment."
block_server_udp() {
  hv_in rtr nft add table inet halvex_e2e_block &&
    hv_in rtr nft add chain inet halvex_e2e_block forward '{ type filter hook forward priority 0; }' &&
    hv_in rtr nft add rule inet halvex_e2e_block forward udp dport 51820 drop
}
tour_app_says() { [ "$(tour_app_said_since "$1")" = "$2" ]; }
step_connect_blocked() {
  local before
  before=$(tour_app_messages | wc -l)
  block_server_udp || return 1
  tour_keys Return
  if ! tour_until 30 "no \"$TRY_AGAIN\"" tour_app_says "$before" "$TRY_AGAIN"; then
    echo "the app said: $(tour_app_said_since "$before")"
    return 1
  fi
  tour_until 10 "the failed tunnel was not taken down" hv_tunnel_cleared || return 1
  hv_in rtr nft delete table inet halvex_e2e_block
}

# The Auto-connect switch on the disconnected VPN screen (below the status card): turned
# on while disconnected, it connects at once to the server the app picks.
step_auto_connect_on() { tour_focus_to vpn_auto_connect && tour_connect_by tour_keys space; }
tour_auto_connect_stored() { [ "$(tour_preference vpn_auto_connect)" = true ]; }

TOUR_SHOTS="${TOUR_SHOTS:-$HV_DIR/screenshots}"
tour_step signed-in "sign in as demo / demo" step_sign_in
tour_step servers "the servers are listed" step_servers
tour_step connected "connect to the best server: the tunnel is up" step_connect
tour_step lost "the driver dies: the tunnel is down, the user is told" step_driver_dies
# The manager keeps the configuration file while the app that asked for the tunnel runs
# (it goes on the next disconnect or connect, or when the app ends); the network is clean.
((TOUR_FAILED)) || hv_check_network_clean "after the tunnel was lost"
tour_step reconnected "a click on the notification: a new tunnel is up" step_click_notification
tour_step page "the page behind the new tunnel loads" tour_page_through_tunnel
tour_step disconnected "disconnect: the tunnel is gone" step_disconnect
((TOUR_FAILED)) || hv_check_clean "after the disconnect"

# The manager service killed while the app is connected, and started again (as after a
# crash or an update of the service): the new manager stops what its predecessor left,
# and the app, seeing its tunnel gone, connects through the new one.
tour_step connected-once-more "connect once more" step_connect
((TOUR_FAILED)) || hv_restart_manager "$HV_BIN" || hv_fail "the manager starts again"
tour_step told-again "the app tells the user again" tour_app_told_loss 1
tour_step connected-new-manager "connect through the restarted service" step_connect
# Connected again, "no longer secure, tap to reconnect" is gone: only "Connected to …" shows.
only_the_connected_notification() { [ "$(tour_notifications_on_screen)" = 1 ]; }
((TOUR_FAILED)) || hv_wait_for "connected again: the drop notification is gone" 3 only_the_connected_notification
tour_step disconnected-new-manager "disconnect: the tunnel is gone" step_disconnect
((TOUR_FAILED)) || hv_check_clean "after the disconnect through the restarted service"

tour_step blocked "the server unreachable: the connect fails, the user is told" step_connect_blocked
((TOUR_FAILED)) || hv_check_clean "after the failed connect"

# The app itself killed while connected, as in a crash: the manager watches the process
# that asked for the tunnel and stops the tunnel within seconds.
tour_step connected-before-crash "Auto-connect switched on: the app connects by itself" step_auto_connect_on
((TOUR_FAILED)) || hv_check "the app stored auto-connect as on" tour_auto_connect_stored
((TOUR_FAILED)) || hv_kill_owner "$TOUR_APP_PID"

[ "$TOUR_FAILED" -eq 0 ] || hv_fail "every step"
if [ "$HV_FAILED" -ne 0 ]; then
  echo "--- app log"; tail -n 60 "$HV_DIR/halvex.log"
  echo "--- provider log"; tail -n 30 "$HV_DIR/provider.log"
  echo "--- notifications"; grep -E "summary|body" "$HV_DIR/notifications.log"
fi
hv_finish
