#!/usr/bin/env bash
# The whole product on its main path, headless: the real app signs in, lists the servers,
# connects a real tunnel, shows it connected, fetches the page behind it, copies the problem
# report from Help, disconnects, connects and disconnects again under lockdown, switches to
# the dark theme and Arabic, and quits from the tray — and what matters is checked at the
# system's side of each step.
. "$(dirname "$0")/lib/tour_test.sh"

tour_world_up "$HV_BIN" || exit 1
tour_display_up || exit 1
tour_app_up "$HV_BIN" || { cat "$HV_DIR/halvex.log"; exit 1; }
TOUR_SHOTS="${TOUR_SHOTS:-$HV_DIR/screenshots}" tour_run

hv_check "the provider registered the device key" tour_provider_saw "POST /api/vpn/wg/connect 200"
hv_check "the tunnel handshook" grep -q "handshake" "$HV_DIR/tour-evidence"
hv_check "the problem report named the running tunnel" grep -q "diagnostics: Tunnel: running" "$HV_DIR/tour-evidence"
hv_check "the page came through the tunnel" grep -q "Hello from inside the tunnel" "$HV_DIR/tour-evidence"
hv_check "the settings stored the dark theme and Arabic" grep -q "theme dark, language ar" "$HV_DIR/tour-evidence"
hv_check "the provider heard the disconnect" tour_provider_saw "POST /api/vpn/wg/disconnect 200"
hv_check "lockdown stood for the provider's address" grep -q "lockdown: on (API 198.51.100.2 port 8787)" "$HV_DIR/tour-evidence"
hv_check_clean "after the tour"
hv_check_not "after the tour: no lockdown table" tour_lockdown_table
hv_check_not "after the tour: no lockdown setting or boot table stored" \
  test -e "$HALVEX_DATA_DIR/lockdown.json" -o -e "$HALVEX_DATA_DIR/lockdown.nft"
hv_check "the app quit with status 0" test "$(cat "$HV_DIR/app-exit" 2>/dev/null)" = 0
[ "$TOUR_FAILED" -eq 0 ] || hv_fail "every tour step"
if [ "$HV_FAILED" -ne 0 ]; then
  echo "--- app log"; tail -n 60 "$HV_DIR/halvex.log"
  echo "--- provider log"; tail -n 30 "$HV_DIR/provider.log"
fi
hv_finish
