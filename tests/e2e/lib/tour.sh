# The tour: the real desktop app driven the way a person drives it — keys and clicks sent
# to its window on a virtual display — through sign-in, the server list, a real tunnel,
# the page behind it, disconnect, lockdown on and off around a connect, the dark theme and
# Arabic, and Quit from the tray.
# Sourced by ./run.sh (which prints the steps and keeps the screenshots) and by the
# end-to-end test tests/e2e/app_tour_test.sh (which also checks what the steps left behind).
#
#   . tests/e2e/lib/netns.sh; . tests/e2e/lib/checks.sh; . tests/e2e/lib/tour.sh
#   tour_require BIN_DIR         # root, the tools and the app, or a skip
# (a test starts with tests/e2e/lib/tour_test.sh, which does both for $HALVEX_BIN_DIR)
#   tour_world_up BIN_DIR        # the private network, provider, manager (netns.sh)
#   tour_display_up              # Xvfb, a tray host and a session bus
#   tour_notifications_up        # a notification daemon on that bus (optional)
#   tour_app_up BIN_DIR          # the app in the client namespace, its window found
#   tour_run                     # every step; TOUR_FAILED=1 when one failed
#
# Each step prints one line ("step N  what ... ok" or "... FAILED") and writes
# $TOUR_SHOTS/NN-name.png. The tour stops at the first failed step: later steps build on
# it. Needs xdotool, trayer, matchbox-window-manager, dbus-daemon and ImageMagick's import
# and xclip besides netns.sh's tools.

TOUR_SHOTS=${TOUR_SHOTS:-}
TOUR_STEP=0
TOUR_FAILED=0
TOUR_WINDOW=""
TOUR_APP_PID=""
TOUR_API_PORT=8787
TOUR_BIN=""

# The provider's API seen from the app: a loopback port in the client namespace that
# leads to the provider, so the app talks to it as it would to a local demo (plain http
# is for loopback only), through the tunnel once one is up.
tour_world_up() {
  local bin=$1
  TOUR_BIN=$bin
  hv_world_up
  hv_server_up "$bin" >/dev/null || return 1
  hv_manager_up "$bin" >/dev/null || return 1
  cp "/etc/netns/$(hv_ns cli)/resolv.conf" "$HV_DIR/resolv.conf.original"
  hv_bg cli "$HV_DIR/api-forward.log" socat TCP4-LISTEN:$TOUR_API_PORT,bind=127.0.0.1,fork,reuseaddr \
    TCP4:198.51.100.2:8787
  for _ in $(seq 100); do hv_in cli curl -s "http://127.0.0.1:$TOUR_API_PORT/ip" -o /dev/null && return 0; sleep 0.05; done
  echo "the API forward did not start"; return 1
}

# What a tour test needs; skips (exit 77) with the reason when something is missing.
tour_require() {
  hv_require_root
  hv_require_tunnel_role
  local tool
  for tool in Xvfb xdotool trayer matchbox-window-manager dbus-daemon xclip; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"; exit 77; }
  done
  [ -x "$1/halvex" ] || { echo "SKIP: this build has no desktop app"; exit 77; }
}

# A virtual display with a tray host, and a session bus for notifications.
tour_display_up() {
  local n
  for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
  export DISPLAY=":$n"
  hv_bg cli "$HV_DIR/xvfb.log" Xvfb "$DISPLAY" -screen 0 1600x900x24 -nolisten tcp
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; cat "$HV_DIR/xvfb.log"; return 1; }
  # A window manager gives the app's window the keyboard focus, as on a desktop.
  hv_bg cli "$HV_DIR/wm.log" matchbox-window-manager -use_titlebar no
  # The tray host starts once the window manager runs: a panel mapped before it is never
  # managed as a dock, lies off the screen's edge, and the app's window covers it.
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
  hv_bg cli "$HV_DIR/trayer.log" trayer --edge top --align right --widthtype percent --width 100 --height 28 \
    --transparent false --tint 0x1e293b
  # The tray is up before the app: a window mapped first would cover the panel.
  for _ in $(seq 100); do xdotool search --name '^panel$' >/dev/null 2>&1 && break; sleep 0.05; done
  xdotool search --name '^panel$' >/dev/null 2>&1 || { echo "the tray host did not start"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$HV_DIR/session-bus"
  hv_bg cli "$HV_DIR/dbus.log" dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS"
  for _ in $(seq 100); do [ -S "$HV_DIR/session-bus" ] && return 0; sleep 0.05; done
  echo "the session bus did not start"; return 1
}

# A notification daemon on the tour's session bus, as a desktop has one (only the tests
# that look at notifications start it: its bubbles sit where the tray menu opens). Every
# notification it gets is printed to $HV_DIR/notifications.log.
tour_notifications_up() {
  cat >"$HV_DIR/dunstrc" <<'CONF'
[global]
    font = DejaVu Sans 10
    width = 340
    origin = top-right
    offset = 16x44
    max_icon_size = 32
    frame_width = 1
    show_indicators = no
CONF
  hv_bg cli "$HV_DIR/notifications.log" dunst -config "$HV_DIR/dunstrc" -print
  for _ in $(seq 100); do dunstctl is-paused >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "the notification daemon did not start"; return 1
}
# How many notifications with this title the app has shown.
tour_notified_count() { grep -c -F "summary: '$1'" "$HV_DIR/notifications.log"; }
# How many notifications are on the screen now.
tour_notifications_on_screen() { dunstctl count displayed; }
# A click on the notification on top, as a person clicks a bubble.
tour_click_notification() { dunstctl action; }

# The app, in the client namespace (where the tunnel goes up), with a home of its own so
# preferences and the sign-in are private to this tour.
tour_app_up() {
  local bin=$1
  mkdir -p "$HV_DIR/home"
  hv_bg cli "$HV_DIR/halvex.log" env HOME="$HV_DIR/home" XDG_CONFIG_HOME="$HV_DIR/home/.config" \
    XDG_RUNTIME_DIR="$HV_DIR/home/run" HALVEX_API_BASE_URL="http://127.0.0.1:$TOUR_API_PORT/api" \
    QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 QT_LOGGING_RULES="halvex.focus.debug=true" "$bin/halvex"
  TOUR_APP_PID=$HV_LAST_PID
  mkdir -p -m 700 "$HV_DIR/home/run"
  local end=$((SECONDS + 20))
  while [ $SECONDS -lt $end ]; do
    TOUR_WINDOW=$(tour_main_window)
    [ -n "$TOUR_WINDOW" ] && return 0
    kill -0 "$TOUR_APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the app's window did not appear"; return 1
}

# The app's main window: of its visible windows (the tray icon is one too), the largest.
tour_main_window() {
  local w best="" area=0 width height
  for w in $(xdotool search --onlyvisible --pid "$TOUR_APP_PID" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" | grep -E '^(WIDTH|HEIGHT)=' | tr 'A-Z' 'a-z')"
    if ((width * height > area)); then area=$((width * height)); best=$w; fi
  done
  ((area > 100000)) && echo "$best"
}

tour_shot() {
  [ -n "$TOUR_SHOTS" ] || return 0
  mkdir -p "$TOUR_SHOTS"
  import -window root "$TOUR_SHOTS/$(printf '%02d' "$TOUR_STEP")-$1.png" 2>/dev/null
}

# tour_step NAME "what a person does" COMMAND...
tour_step() {
  local name=$1 what=$2; shift 2
  ((TOUR_FAILED)) && return 1
  TOUR_STEP=$((TOUR_STEP + 1))
  local out
  if out=$("$@" 2>&1); then
    printf 'step %2d  %-58s ok\n' "$TOUR_STEP" "$what"
    tour_shot "$name"
  else
    printf 'step %2d  %-58s FAILED\n' "$TOUR_STEP" "$what"
    [ -n "$out" ] && sed 's/^/         /' <<<"$out"
    tour_shot "$name-failed"
    TOUR_FAILED=1
    return 1
  fi
}

# Keys to the app's window, as typed on a keyboard.
tour_keys() { xdotool windowactivate --sync "$TOUR_WINDOW" key --delay 60 "$@"; }
tour_type() { xdotool windowactivate --sync "$TOUR_WINDOW" type --delay 40 "$1"; }

# Where the keyboard focus is: the app logs the name of each item that takes it
# (halvex.focus, switched on in tour_app_up).
tour_focus_lines() { grep -a -c '\[Focus\] ' "$HV_DIR/halvex.log"; }
tour_focus() { grep -a -o '\[Focus\] .*' "$HV_DIR/halvex.log" | tail -n 1 | cut -d' ' -f2-; }
tour_focus_is() { [ "$(tour_focus)" = "$1" ]; }
tour_focus_moved() { [ "$(tour_focus_lines)" -gt "$1" ]; }
# tour_focus_to NAME [KEY]: presses KEY (Tab unless named) until the item NAME has the
# keyboard focus, each press waiting until the focus has moved.
tour_focus_to() {
  local name=$1 key=${2:-Tab} lines
  for _ in $(seq 40); do
    [ "$(tour_focus)" = "$name" ] && return 0
    lines=$(tour_focus_lines)
    tour_keys "$key" || return 1
    tour_until 3 "the focus did not leave $(tour_focus) on $key" tour_focus_moved "$lines" || return 1
  done
  echo "$name never took the focus (it is on $(tour_focus)); on the way: $(grep -a -o '\[Focus\] .*' "$HV_DIR/halvex.log" |
    tail -n 40 | cut -d' ' -f2- | awk '!seen[$0]++' | tr '\n' ' ')"
  return 1
}

# tour_until SECONDS "what is missing" COMMAND... : polls; on time-out says what is missing
tour_until() {
  local limit=$1 missing=$2; shift 2
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$TOUR_APP_PID" 2>/dev/null || { echo "the app ended (see $HV_DIR/halvex.log)"; return 1; }
    sleep 0.2
  done
  echo "$missing (after ${limit}s)"
  return 1
}

tour_provider_saw() { grep -q "$1" "$HV_DIR/provider.log"; }

tour_note() { echo "$*" >>"$HV_DIR/tour-evidence"; }

tour_signed_in() { tour_provider_saw "POST .*/auth/login 200" && tour_provider_saw "GET .*/vpn/servers 200"; }
tour_connected() { hv_handshake_seen 2>/dev/null && tour_note "handshake: $(hv_stats)"; }
tour_page_through_tunnel() {
  local page
  page=$(hv_in cli curl -s --max-time 5 http://web.halvex.test/) || { echo "the page did not load"; return 1; }
  tour_note "page: $page"
  [ "$page" = "Hello from inside the tunnel" ] || { echo "unexpected page: $page"; return 1; }
}
tour_app_gone() { ! kill -0 "$TOUR_APP_PID" 2>/dev/null; }


# The form by keys only, as a person who tabs through it: the app logs when its user
# name field has the keyboard focus, and keys sent before that could be lost.
tour_form_ready() { grep -q -F "[Login] the sign-in form has the keyboard focus" "$HV_DIR/halvex.log"; }
step_sign_in_page() { tour_until 30 "the sign-in form never took the keyboard focus" tour_form_ready; }
step_sign_in() {
  step_sign_in_page || return 1
  # Enter in the user name moves on to the password; Enter there signs in.
  tour_type demo && tour_keys Return && tour_type demo && tour_keys Return || return 1
  tour_until 20 "no sign-in and server list at the provider" tour_signed_in
}
# The server pings take at most 2 s; the list is shown with them after that.
step_servers() { sleep 3; tour_signed_in; }
# On the VPN screen the connect control has the focus: Enter connects to the best server.
# A failed connection ends the wait at once with what the app told the user: the messages
# it shows are counted before the key, and only a newer one counts.
tour_app_messages() { grep -a -o '\[VPN\] shown to the user: .*' "$HV_DIR/halvex.log" | cut -d' ' -f6-; }
tour_app_said_since() { tour_app_messages | tail -n +$(($1 + 1)) | tail -n 1; }
step_connect() { tour_connect_by tour_keys Return; }
# tour_connect_by COMMAND... : does what starts a connect, then waits for the tunnel.
tour_connect_by() {
  local said before end=$((SECONDS + 40))
  before=$(tour_app_messages | wc -l)
  "$@" || return 1
  while [ $SECONDS -lt $end ]; do
    tour_connected && return 0
    said=$(tour_app_said_since "$before")
    [ -n "$said" ] && { echo "the app says: $said"; return 1; }
    sleep 0.2
  done
  echo "no tunnel with a handshake (after 40s)"
  return 1
}
step_connected_card() { sleep 2; tour_connected; }
# The app takes half a second after the tunnel has stopped before its card offers Connect
# again; a key pressed sooner would go to a disabled button.
step_disconnect() {
  tour_keys Return
  tour_until 20 "the tunnel is still up" hv_tunnel_cleared && sleep 1
}
# Settings through the account page, by keys: Tab to Account in the navigation rail and
# Enter; Tab to the settings button and Enter; Tab to Theme, Enter, Up from System to Dark
# and Enter; Tab to Language, Enter, Down to Arabic and Enter. Each key waits until the
# focus has moved; the stored choices are the evidence.
tour_preference() { jq -r --arg key "$1" '.[$key] // empty' "$HV_DIR/home/.local/share/Halvex/preferences.json"; }
tour_dark_and_arabic() {
  [ "$(tour_preference settings_theme_mode)" = dark ] && [ "$(tour_preference settings_locale_code)" = ar ] &&
    tour_note "preferences: theme dark, language ar"
}
step_dark_arabic() {
  tour_focus_to nav_account && tour_keys Return || return 1
  tour_focus_to account_settings && tour_keys Return || return 1
  tour_focus_to settings_theme && tour_keys Return || return 1
  tour_focus_to theme_dialog_dark Up && tour_keys Return || return 1
  tour_focus_to settings_language && tour_keys Return || return 1
  tour_focus_to language_dialog_ar Down && tour_keys Return || return 1
  tour_until 5 "the theme and language were not stored as Dark and Arabic" tour_dark_and_arabic
}

# The problem report while connected, by keys only: F1 opens Help; Tab to "Copy
# diagnostics" and Enter gathers the report and shows it for review with Copy focused, and
# Enter copies it. The clipboard must name the running tunnel and hold none of the run's
# secrets: the device's private key, the password, a token or any key-shaped text.
# Escape leaves Help for the VPN screen, its Disconnect control focused again.
tour_clipboard() { xclip -o -selection clipboard 2>/dev/null; }
tour_report_copied() { tour_clipboard | grep -q '^Tunnel: running'; }
tour_report_clean() {
  local report=$1 key
  key=$(sed -n 's/^PrivateKey *= *//p' "$HV_DIR/data/Halvex.conf" 2>/dev/null)
  [ -n "$key" ] || { echo "no tunnel configuration to compare with"; return 1; }
  if grep -qF -- "$key" <<<"$report"; then echo "the report holds the device's private key"; return 1; fi
  if grep -qE '(^|[^[:alnum:]_.@-])demo([^[:alnum:]_.@-]|$)' <<<"$report"; then
    echo "the report holds the account's name or password"; return 1
  fi
  if grep -qE '[A-Za-z0-9+/]{43}=|[A-Za-z0-9_-]{32,}|eyJ[A-Za-z0-9_-]+\.' <<<"$report"; then
    echo "the report holds a key or a token: $(grep -oE '[A-Za-z0-9+/]{43}=|[A-Za-z0-9_-]{32,}' <<<"$report" | head -1 | cut -c1-6)..."
    return 1
  fi
}
step_diagnostics() {
  local lines report
  lines=$(tour_focus_lines)
  tour_keys F1 && tour_until 5 "Help did not take the focus" tour_focus_moved "$lines" || return 1
  tour_focus_to help_copy_diagnostics && tour_keys Return || return 1
  # The service's answer comes within a second or two; the review then has the focus.
  tour_until 15 "the report was not shown for review" tour_focus_is diagnostics_copy || return 1
  tour_keys Return || return 1
  tour_until 15 "no problem report reached the clipboard" tour_report_copied || return 1
  report=$(tour_clipboard)
  tour_report_clean "$report" || return 1
  tour_note "diagnostics: $(grep -m1 '^Tunnel:' <<<"$report")"
  # Escape leaves Help; Shift+Tab then reaches the connection card's button (above the server list),
  # where the tour goes on.
  lines=$(tour_focus_lines)
  tour_keys Escape && tour_until 5 "Escape did not leave Help" tour_focus_moved "$lines" || return 1
  tour_focus_to vpn_tv_connect_button shift+Tab
}

# Lockdown, switched on where a person finds it: Settings (through the account page),
# the Connection card's "Block connections without VPN", Space. The app asks the manager
# for the block with its own API address — here the loopback relay. The relay's far end
# is the provider's address that a real API host would resolve to, so the administrator's
# command then points the block's API permit there, as it stands for a provider reached
# by name. The step ends back on the VPN screen, which says the Internet is blocked.
tour_lockdown_table() { hv_in cli nft list table inet halvex_lockdown >/dev/null 2>&1; }
tour_no_lockdown_table() { ! tour_lockdown_table; }
tour_outside_reached() { [ -n "$(hv_in cli socat -T1 - TCP4:203.0.113.2:7000,connect-timeout=1 </dev/null 2>/dev/null)" ]; }
tour_lockdown_switch() {
  tour_focus_to nav_account && tour_keys Return || return 1
  tour_focus_to account_settings && tour_keys Return || return 1
  tour_focus_to settings_lockdown_switch && tour_keys space
}
# From Settings: its back button leads to the account page, whose rail leads to the VPN screen.
tour_to_vpn_screen() {
  tour_focus_to top_bar_back && tour_keys Return || return 1
  tour_focus_to nav_vpn && tour_keys Return && tour_focus_to vpn_tv_connect_button
}
step_lockdown_on() {
  tour_lockdown_switch || return 1
  tour_until 15 "the switch put no lockdown table in place" tour_lockdown_table || return 1
  hv_in cli "$TOUR_BIN/halvex-service" lockdown on 198.51.100.2 "$TOUR_API_PORT" >/dev/null || return 1
  if tour_outside_reached; then echo "a host outside was reached under lockdown"; return 1; fi
  tour_note "lockdown: $(hv_in cli "$TOUR_BIN/halvex-service" lockdown status)"
  tour_to_vpn_screen
}
# Under lockdown a connect works as ever, and after the disconnect the block is there again.
step_lockdown_connect() { tour_connect_by tour_keys Return && tour_page_through_tunnel; }
step_lockdown_disconnect() {
  step_disconnect || return 1
  tour_lockdown_table || { echo "no lockdown table after the disconnect"; return 1; }
  if tour_outside_reached; then echo "a host outside was reached after the disconnect"; return 1; fi
}
step_lockdown_off() {
  tour_lockdown_switch || return 1
  tour_until 15 "the lockdown table is still there" tour_no_lockdown_table || return 1
  tour_until 5 "the host outside is not reached with lockdown off" tour_outside_reached || return 1
  [ ! -e "$HALVEX_DATA_DIR/lockdown.json" ] || { echo "the lockdown setting is still stored"; return 1; }
  tour_to_vpn_screen
}

# The app's small windows (neither its main window): "X Y WIDTH HEIGHT" of the first whose
# height is at least $1 and at most $2 — the tray icon (small) or its open menu (taller).
tour_small_window() {
  local w x y width height
  for w in $(xdotool search --onlyvisible --pid "$TOUR_APP_PID" 2>/dev/null); do
    [ "$w" = "$TOUR_WINDOW" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr 'A-Z' 'a-z')"
    ((height >= $1 && height <= $2)) && { echo "$x $y $width $height"; return 0; }
  done
  return 1
}
tour_tray_icon() { tour_small_window 8 59; }
tour_tray_menu() { tour_small_window 60 600; }
# Quit from the tray icon's menu: a right click on the icon (the tray's panel raised first,
# as a desktop's panel stays above windows) opens its menu; a click on its last item, Quit,
# ends the app.
step_quit() {
  local icon menu x y width height
  icon=$(tour_tray_icon) || { echo "the tray icon is not shown"; return 1; }
  read -r x y width height <<<"$icon"
  xdotool search --name '^panel$' windowraise >/dev/null 2>&1
  xdotool mousemove $((x + width / 2)) $((y + height / 2)) sleep 0.2 click 3
  tour_until 5 "the tray menu did not open" tour_tray_menu || return 1
  menu=$(tour_tray_menu)
  read -r x y width height <<<"$menu"
  xdotool mousemove $((x + width / 2)) $((y + height - 12)) sleep 0.3 click 1
  tour_until 15 "the app is still running" tour_app_gone
}

tour_run() {
  tour_step sign-in-page "the app opens on the sign-in page" step_sign_in_page
  tour_step signed-in "sign in as demo / demo" step_sign_in
  tour_step servers "the servers are listed with their ping" step_servers
  tour_step connected "connect to the best server: the tunnel is up" step_connect
  tour_step page "the page behind the tunnel loads" tour_page_through_tunnel
  tour_step status-card "the status card shows the connection and traffic" step_connected_card
  tour_step diagnostics "Help: copy the problem report while connected" step_diagnostics
  tour_step disconnected "disconnect: the tunnel is gone" step_disconnect
  tour_step lockdown "settings: block connections without VPN" step_lockdown_on
  tour_step lockdown-connected "under lockdown: connect, the page loads" step_lockdown_connect
  tour_step lockdown-disconnected "disconnect: blocked again at once" step_lockdown_disconnect
  tour_step lockdown-off "settings: lockdown off, the Internet is back" step_lockdown_off
  tour_step dark-arabic "settings: the dark theme and Arabic" step_dark_arabic
  tour_step quit "quit from the tray" step_quit
  if tour_app_gone; then
    wait "$TOUR_APP_PID" 2>/dev/null
    echo "$?" >"$HV_DIR/app-exit"
  fi
}
