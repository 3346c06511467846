#!/usr/bin/env bash
# The tour when the VPN service is not running: the connect step must fail at once with
# what the app told the user, not wait out its time, and nothing of a tunnel is left.
. "$(dirname "$0")/lib/tour_test.sh"

tour_world_up "$HV_BIN" || exit 1
kill "$HV_MANAGER_PID" && wait "$HV_MANAGER_PID" 2>/dev/null
tour_display_up || exit 1
tour_app_up "$HV_BIN" || { cat "$HV_DIR/halvex.log"; exit 1; }
out=$(tour_run)
echo "$out"

hv_check "the tour failed" grep -q FAILED <<<"$out"
hv_check "it failed at the connect step" grep -q "step  4 .*FAILED" <<<"$out"
hv_check "it says the VPN service could not be reached or started" \
  grep -q "the app says: The VPN service on this computer could not be" <<<"$out"
hv_check_clean "after the failed tour"
hv_finish
