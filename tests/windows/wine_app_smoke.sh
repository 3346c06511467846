#!/usr/bin/env bash
# The Windows app under Wine, driven as a person would: the folder the `windows` preset
# lays out (build/windows/dist) installed in a fresh prefix with its service, the demo
# provider (the Linux program) on loopback, and halvex.exe on a virtual display.
#   tests/windows/wine_app_smoke.sh DIST_DIR DEMO_PROVIDER [SHOTS_DIR]
# Steps: the sign-in page; sign in as demo / demo by keyboard; the server list; Connect,
# which fails with the app's message (Wine has no tunnel driver) while the service stays
# healthy; the tray icon; Quit from the tray, after which the service still answers; and
# a start without a display, where the window cannot be created: the app ends with status 1.
# A screenshot per step in SHOTS_DIR (default build/windows/shots). Prints
# "N passed, N failed". Runs in a network namespace of its own with only loopback, so
# nothing it does can leave this machine; that needs root, elsewhere it skips (77).
set -uo pipefail
cd "$(dirname "$0")/../.."
DIST=$(realpath "${1:?usage: wine_app_smoke.sh DIST_DIR DEMO_PROVIDER [SHOTS_DIR]}")
PROVIDER=$(realpath "${2:?usage: wine_app_smoke.sh DIST_DIR DEMO_PROVIDER [SHOTS_DIR]}")
SHOTS=$(realpath -m "${3:-build/windows/shots}")

if [ -z "${HALVEX_PRIVATE_NETWORK:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: the app smoke needs root for a network namespace of its own"; exit 77; }
  exec env HALVEX_PRIVATE_NETWORK=1 unshare --net -- "$0" "$@"
fi
ip link set lo up

for tool in Xvfb xdotool trayer matchbox-window-manager import xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
source tests/windows/lib/wine.sh
rm -rf "$SHOTS" && mkdir -p "$SHOTS"

pids=()
# Only the helpers are waited for: the app's Wine processes end with the prefix's server.
stop_helpers() { ((${#pids[@]})) || return 0; kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null; }
# The logs of the run beside its screenshots, for a look after a failure.
keep_logs() { mkdir -p "$SHOTS/logs" && cp "$WORK"/*.log "$WORK/boot" "$SHOTS/logs/" 2>/dev/null; }
wine_cleanup_hooks+=(stop_helpers keep_logs)

shot() { import -window root "$SHOTS/$1.png" 2>/dev/null; }
step=0
# smoke_step NAME "what a person sees" COMMAND...: one line and one screenshot a step.
smoke_step() {
  local name=$1 what=$2
  shift 2
  step=$((step + 1))
  local out
  if out=$("$@" 2>&1); then
    pass "$what"
    shot "$(printf '%02d' $step)-$name"
  else
    fail "$what" "$out"
    shot "$(printf '%02d' $step)-$name-failed"
  fi
}
# until SECONDS "what is missing" COMMAND...
until_or() {
  local limit=$1 missing=$2
  shift 2
  wait_until "$limit" "$@" && return 0
  echo "$missing (after ${limit}s)"
  return 1
}

# --- a virtual display with a window manager and a tray -------------------------------
# Before the prefix boots: Wine's desktop takes its driver and its size from the display
# it first meets (booted without one, it keeps a 1024x768 desktop without a window manager).
for n in $(seq 150 199); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
export DISPLAY=":$n"
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
pids+=($!)
wait_until 10 xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; exit 1; }
# The window manager once could not open a display that had just answered (on a busy
# machine): it is started again when it ends before it has taken the screen.
wm_managing() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wm_up_or_gone() { wm_managing || ! kill -0 "$1" 2>/dev/null; }
for _ in 1 2 3; do
  matchbox-window-manager -use_titlebar no >>"$WORK/wm.log" 2>&1 &
  wm=$!
  wait_until 10 wm_up_or_gone "$wm"
  wm_managing && break
  kill "$wm" 2>/dev/null
  sleep 0.5
done
pids+=($wm)
wm_managing || { echo "the window manager did not start: $(cat "$WORK/wm.log")"; exit 1; }
trayer --edge top --align right --widthtype percent --width 100 --height 28 \
  --transparent false --tint 0x1e293b >"$WORK/trayer.log" 2>&1 &
pids+=($!)
wait_until 10 xdotool search --name '^panel$' >/dev/null 2>&1 || { echo "the tray host did not start"; exit 1; }

# --- the service, installed as a Windows service --------------------------------------
wine_prefix_up
mkdir -p "$PROGRAMS"
cp -r "$DIST"/. "$PROGRAMS"/
service_install
expect "the service installs" 0 "installed" ""
service_healthy() { service call '{"op":"hello"}'; [ "$status" = 0 ] && [[ $out == *'"ok":true'* ]]; }

# --- the demo provider on loopback -----------------------------------------------------
coproc PROVIDER_PROC { exec "$PROVIDER" --port 0 2>"$WORK/provider.log"; }
pids+=("$PROVIDER_PROC_PID")
read -r -t 10 base_url <&"${PROVIDER_PROC[0]}" || { echo "the demo provider did not start"; cat "$WORK/provider.log"; exit 1; }
provider_saw() { grep -q "$1" "$WORK/provider.log"; }

# --- the app ------------------------------------------------------------------------
# Wine does not hand QT_* variables of the Linux environment to Windows programs, so they
# go into the user's environment in the registry (HALVEX_SMOKE_QT_ENV replaces the list).
# Qt Quick draws in software here: Wine's shader compiler refuses Qt's HLSL, so Direct3D 11
# (Qt's default on Windows) leaves the window white. "QSG_RHI_BACKEND=opengl
# QSG_RENDER_LOOP=basic" draws as well, through Wine's OpenGL on the display's Mesa
# (llvmpipe), at a higher cost in processor time; with Qt's threaded render loop that
# process never finishes its exit under Wine (after Quit its window is gone, but it stays).
for variable in ${HALVEX_SMOKE_QT_ENV:-QT_QUICK_BACKEND=software}; do
  "$WINE" reg add 'HKCU\Environment' /v "${variable%%=*}" /t REG_SZ /d "${variable#*=}" /f >/dev/null 2>&1
done
# A program of the Windows subsystem has no stderr under Wine: the app's own log file, in
# the user's data folder of the prefix, has its lines. HALVEX_SMOKE_ENV adds variables.
(cd "$PROGRAMS" && exec env HALVEX_API_BASE_URL="$base_url" ${HALVEX_SMOKE_ENV:-} "$WINE" halvex.exe >"$WORK/app.out" 2>"$WORK/app.log" </dev/null) &
app_pid=$!
app_log() { cat "$WORK/app.log" "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Halvex/halvex.log 2>/dev/null; }
app_said() { app_log | grep -a -q -F "$1"; }
app_running() { kill -0 "$app_pid" 2>/dev/null; }
app_gone() { ! app_running; }
# geometry WINDOW: sets x, y, width and height; fails for a window that is already gone
# (Wine makes and drops short-lived windows all the time).
geometry() {
  local shell
  x=0 y=0 width=0 height=0
  shell=$(xdotool getwindowgeometry --shell "$1" 2>/dev/null) || return 1
  eval "$(grep -E '^(X|Y|WIDTH|HEIGHT)=' <<<"$shell" | tr 'A-Z' 'a-z')"
}
# The main window: the app's large visible window. Its title is the brand's name, which
# changes with the provider's branding after sign-in, so it is not looked up by title.
app_window() {
  local w width height x y
  for w in $(xdotool search --onlyvisible --class '^halvex\.exe$' 2>/dev/null); do
    geometry "$w" || continue
    ((width >= 600 && height >= 400)) && { echo "$w"; return 0; }
  done
  return 1
}
has_window() { [ -n "$(app_window)" ]; }
keys() { xdotool windowactivate --sync "$(app_window)" key --delay 80 "$@"; }
typed() { xdotool windowactivate --sync "$(app_window)" type --delay 60 "$1"; }

step_sign_in_page() {
  until_or 90 "no main window of the app" has_window || return 1
  until_or 60 "the sign-in form never took the keyboard focus" \
    app_said "[Login] the sign-in form has the keyboard focus" || return 1
  # The form fades in (under a second) after it takes the focus; the screenshot shows it whole.
  sleep 1.5
}
step_sign_in() {
  typed demo && keys Return && typed demo && keys Return || return 1
  until_or 30 "no sign-in at the provider" provider_saw "POST .*/auth/login 200"
}
step_servers() {
  until_or 30 "no server list from the provider" provider_saw "GET .*/vpn/servers 200" || return 1
  # The pings end within 2 s; the list is drawn with them.
  sleep 3
}
connect_message_shown() { app_said "[VPN] shown to the user:"; }
step_connect_fails() {
  keys Return || return 1
  until_or 60 "the app said nothing after Connect" connect_message_shown || return 1
  echo "the app says: $(app_log | grep -a -F '[VPN] shown to the user:' | tail -1 | cut -d: -f2-)"
  sleep 1
}
step_service_healthy() { service_healthy || { echo "status $status, out '$out', err '$err'"; return 1; }; }

# The tray icon: Wine's desktop process (explorer.exe) docks it in the tray host's panel as
# a small window of its own.
tray_icon() {
  local w width height x y
  for w in $(xdotool search --onlyvisible --class '^(explorer|halvex)\.exe$' 2>/dev/null); do
    geometry "$w" || continue
    ((height <= 40 && width <= 40 && y < 40)) && { echo "$x $y $width $height"; return 0; }
  done
  return 1
}
step_tray_icon() { until_or 20 "no tray icon in the panel" tray_icon; }
# The tray's menu: the app's window that is neither the main window nor the icon.
tray_menu() {
  local w width height x y main
  main=$(app_window)
  for w in $(xdotool search --onlyvisible --class 'halvex.exe' 2>/dev/null); do
    [ "$w" = "$main" ] && continue
    geometry "$w" || continue
    ((height > 40 && height < 600)) && { echo "$x $y $width $height"; return 0; }
  done
  return 1
}
# A right click on the icon; on a busy machine Wine's tray may miss the first one, so a
# person's second and third try.
open_tray_menu() {
  local attempt x y width height
  for attempt in 1 2 3; do
    read -r x y width height <<<"$(tray_icon)" || return 1
    xdotool mousemove $((x + width / 2)) $((y + height / 2)) sleep 0.3 click 3
    wait_until 8 tray_menu >/dev/null && return 0
    xdotool key Escape
  done
  echo "the tray menu did not open (3 right clicks)"
  return 1
}
step_quit_from_tray() {
  local x y width height
  open_tray_menu || return 1
  shot "$(printf '%02d' $((step)))-tray-menu"
  local menu
  menu=$(tray_menu) || { echo "the tray menu closed by itself"; return 1; }
  read -r x y width height <<<"$menu"
  # Quit is the menu's last entry.
  xdotool mousemove $((x + width / 2)) $((y + height - 12)) sleep 0.3 click 1
  until_or 30 "the app is still running" app_gone
}

# Without a display Wine refuses to create the window: the app must say so and end with
# status 1, not crash on a window it does not have.
step_no_window() {
  app_gone || { echo "the app from before still runs"; return 1; }
  (cd "$PROGRAMS" && exec env -u DISPLAY timeout 60 "$WINE" halvex.exe >"$WORK/no-window.log" 2>&1 </dev/null)
  local status=$?
  [ "$status" = 1 ] || { echo "exit status $status"; tail -5 "$WORK/no-window.log"; return 1; }
  ! grep -a -q "Unhandled" "$WORK/no-window.log" || { echo "it crashed"; return 1; }
  app_said "[Host] the window could not be created" || { echo "nothing about the window in its log"; return 1; }
}

smoke_step sign-in-page "the app opens on the sign-in page" step_sign_in_page
smoke_step signed-in "sign in as demo / demo by keyboard" step_sign_in
smoke_step servers "the server list is shown" step_servers
smoke_step connect-failed "Connect fails with the app's message (no tunnel driver)" step_connect_fails
smoke_step service-healthy "the service still answers after the failed connect" step_service_healthy
smoke_step tray-icon "the tray icon is shown" step_tray_icon
smoke_step quit "Quit from the tray ends the app" step_quit_from_tray
smoke_step service-after-quit "the service keeps running after the app quit" step_service_healthy
smoke_step no-window "without a window the app says so and ends (status 1)" step_no_window

if ((failed)); then
  echo "--- the app's log (last 40 lines)"; app_log | tail -40 | tr -d '\r'
  echo "--- the provider's log (last 20 lines)"; tail -20 "$WORK/provider.log"
fi
app_log >"$SHOTS/app.log"
wine_summary "Windows app under Wine"
