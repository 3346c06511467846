#!/usr/bin/env bash
# ./run.sh as a newcomer runs it, as root without a display: its whole tour must pass.
# (The tour's steps are tested on their own by app_tour_test.sh; this is about run.sh's
# own wiring: the build it finds, the programs and folders it hands the tour.)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root (network namespaces)"; exit 77; }
[ -x "$root/build/linux/bin/halvex" ] || { echo "SKIP: this build has no desktop app"; exit 77; }
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/run.sh" 2>&1)
status=$?
grep -E '^step|tour' <<<"$out"
if [ "$status" -eq 0 ] && grep -q "The tour is done" <<<"$out"; then
  # The README's first picture: the window with the server list, and its tray icon.
  #   HALVEX_SCREENSHOT_DIR=docs/screenshots ctest --test-dir build/linux -R e2e_run_sh
  if [ -n "${HALVEX_SCREENSHOT_DIR:-}" ]; then
    cp "$root/build/linux/run/screenshots/03-servers.png" "$HALVEX_SCREENSHOT_DIR/halvex-window.png"
  fi
  echo "ok   - ./run.sh"
  exit 0
fi
echo "FAIL - ./run.sh exited with $status"
tail -n 30 <<<"$out"
exit 1
