#!/usr/bin/env bash
# Installs what is missing, builds, and starts Halvex on this machine: the stand-in
# provider API, the manager service and the desktop app. Everything lives under
# build/linux/run (data folder, control socket, logs), so nothing of the system is touched.
#
# With a display the app opens on it and everything stops when its window is closed for
# good (tray Quit, or Ctrl+C here). Without a display the app runs under Xvfb with a tray
# host, screenshots of its window with the tray icon and of the tray's menu are written to
# build/linux/run/screenshots/, and all stops.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux

bin="$PWD/build/linux/bin"
run_dir="$PWD/build/linux/run"
mkdir -p "$run_dir/screenshots"
export HALVEX_DATA_DIR="$run_dir/data"
export HALVEX_PIPE="$run_dir/service.sock"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# The provider API: its first line is the base URL it serves.
coproc PROVIDER { exec "$bin/demo-provider" --port 0 2>"$run_dir/demo-provider.log"; }
pids+=("$PROVIDER_PID")
read -r -t 10 base_url <&"${PROVIDER[0]}" || { echo "the demo provider did not start; see $run_dir/demo-provider.log"; exit 1; }
export HALVEX_API_BASE_URL="$base_url"
echo "Provider API: $base_url (sign in as demo / demo)"

"$bin/halvex-service" service 2>"$run_dir/service.log" &
pids+=("$!")
echo "Manager service: data in $HALVEX_DATA_DIR, control socket $HALVEX_PIPE, log $run_dir/service.log"
for _ in $(seq 50); do [ -S "$HALVEX_PIPE" ] && break; sleep 0.1; done

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/halvex" "$@"
  exit 0
fi

# No display: a virtual one with a tray host (trayer) along its top right edge, the app on
# it, and screenshots of the window with its tray icon and of the tray's menu.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=("$!")
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge top --align right --widthtype pixel --width 120 --height 28 \
       --transparent false --tint 0x1e293b >"$run_dir/trayer.log" 2>&1 &
pids+=("$!")
sleep 0.5
"$bin/halvex" "$@" 2>"$run_dir/halvex.log" &
pids+=("$!")
sleep 4
shot="$run_dir/screenshots/halvex.png"
import -window root "$shot"
echo "No display: the app ran under Xvfb; its window and tray icon are in $shot"
# The icon sits at the right end of the tray: a right click opens the menu.
xdotool mousemove 1588 14 click 3
sleep 1
menu_shot="$run_dir/screenshots/halvex-tray-menu.png"
import -window root -crop 400x260+1200+0 "$menu_shot"
echo "The tray's menu is in $menu_shot"
