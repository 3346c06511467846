#!/usr/bin/env bash
# Installs what is missing, builds, and shows Halvex doing its job.
#
# As root (CI, or `sudo ./run.sh`): a private network of its own in network namespaces —
# the demo provider with its WireGuard server and a web page only reachable through the
# tunnel, the manager service and the app in a "client" namespace — so a real tunnel goes
# up without touching this machine's routes, DNS or firewall. Everything it made is removed
# when it ends (Ctrl+C, the app quit from its tray, or the tour done), also after a failure.
#   - with a display, the app opens on it: sign in as demo / demo and connect by hand;
#   - without one, the app runs on a virtual display and a tour drives it by keyboard and
#     tray: sign in, servers, connect, the page through the tunnel, disconnect, Quit.
#     One line per step, a screenshot per step in
#     build/linux/run/screenshots/, a non-zero exit naming the step when one fails.
#
# Without root: no private network and no tunnel; the app runs against the demo provider
# on loopback with the manager service, so sign-in and the server list can be seen.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux

root="$PWD"
bin="$root/build/linux/bin"
run_dir="$root/build/linux/run"
rm -rf "$run_dir/screenshots" "$run_dir/logs"
mkdir -p "$run_dir/screenshots" "$run_dir/logs"
has_display() { [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; }

# --- as root: the private network and a real tunnel ---------------------------------
run_private_network() {
  set +e
  . tests/e2e/lib/netns.sh
  . tests/e2e/lib/checks.sh
  . tests/e2e/lib/tour.sh
  HV_BIN="$bin"  # the programs the checks call (the manager's stats, the tunnel role)
  hv_require_root
  hv_require_tunnel_role
  tour_world_up "$bin" || exit 1
  # The logs outlive the private folder: they are copied out when everything ends.
  trap 'cp "$HV_DIR"/*.log "$run_dir/logs/" 2>/dev/null; hv_world_down' EXIT
  echo "Private network: provider API $HV_API, manager socket $HALVEX_PIPE (namespace $(hv_ns cli))"

  if has_display; then
    tour_app_up "$bin" || { echo "the app did not start; see $run_dir/logs/halvex.log"; exit 1; }
    echo "The app is open: sign in as demo / demo and connect."
    echo "The page behind the tunnel: ip netns exec $(hv_ns cli) curl http://web.halvex.test/"
    echo "Quit from the tray icon (or Ctrl+C here) to end; everything made is then removed."
    wait "$TOUR_APP_PID"
    exit 0
  fi

  tour_display_up || exit 1
  tour_app_up "$bin" || { echo "the app did not start; see $run_dir/logs/halvex.log"; exit 1; }
  TOUR_SHOTS="$run_dir/screenshots" tour_run
  if [ "$TOUR_FAILED" -ne 0 ]; then
    echo "The tour failed at step $TOUR_STEP. Logs: $run_dir/logs/ (halvex.log, manager.log, provider.log)"
    exit 1
  fi
  echo "The tour is done: screenshots in $run_dir/screenshots/"
}

# --- without root: the app against the demo provider on loopback -----------------------
run_local() {
  echo "Not running as root: no private network, so no tunnel can be brought up here."
  echo "The app runs against the demo provider on loopback: sign-in and the server list work;"
  echo "connecting needs the tunnel service's privileges (sudo ./run.sh shows it for real)."
  export HALVEX_DATA_DIR="$run_dir/data" HALVEX_PIPE="$run_dir/service.sock"
  pids=()
  cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
  trap cleanup EXIT INT TERM

  coproc PROVIDER { exec "$bin/demo-provider" --port 0 2>"$run_dir/logs/provider.log"; }
  pids+=("$PROVIDER_PID")
  read -r -t 10 base_url <&"${PROVIDER[0]}" || { echo "the demo provider did not start; see $run_dir/logs/provider.log"; exit 1; }
  export HALVEX_API_BASE_URL="$base_url"
  echo "Provider API: $base_url (sign in as demo / demo)"
  "$bin/halvex-service" service 2>"$run_dir/logs/manager.log" &
  pids+=("$!")
  for _ in $(seq 50); do [ -S "$HALVEX_PIPE" ] && break; sleep 0.1; done

  if has_display; then
    "$bin/halvex" "$@"
    exit 0
  fi
  # No display: a virtual one with a tray host along its top right edge, the app on it,
  # and screenshots of the window with its tray icon and of the tray's menu.
  local display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=("$!")
  export DISPLAY="$display"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  trayer --edge top --align right --widthtype percent --width 100 --height 28 \
         --transparent false --tint 0x1e293b >"$run_dir/logs/trayer.log" 2>&1 &
  pids+=("$!")
  sleep 0.5
  "$bin/halvex" "$@" 2>"$run_dir/logs/halvex.log" &
  pids+=("$!")
  sleep 4
  import -window root "$run_dir/screenshots/halvex.png"
  echo "No display: the app ran under Xvfb; its window and tray icon are in $run_dir/screenshots/halvex.png"
  # The icon sits at the right end of the tray: a right click opens the menu.
  xdotool mousemove 1588 14 click 3
  sleep 1
  import -window root -crop 400x260+1200+0 "$run_dir/screenshots/halvex-tray-menu.png"
  echo "The tray's menu is in $run_dir/screenshots/halvex-tray-menu.png"
}

if [ "$(id -u)" -eq 0 ]; then
  run_private_network
else
  run_local "$@"
fi
