#!/usr/bin/env bash
# Who may drive the tunnel, through the real control socket. The service program is copied
# beside itself under the desktop host's name `halvex` (the program the caller check
# trusts), and that copy calls the manager as other accounts: root and a regular member of
# the socket's group are served; nobody, a regular account outside the group, and — even
# inside the group — nobody and a system account are not, and what they ask for (a device
# key, a connect) leaves nothing behind. Without the group the socket is the service
# user's alone. The group is a temporary one ($HALVEX_GROUP), removed afterwards; so is
# one that `install` makes when systemd does not run here.
set -u
HV_BIN=${HALVEX_BIN_DIR:?the folder of halvex-service and demo-provider}
. "$(dirname "$0")/lib/netns.sh"
. "$(dirname "$0")/lib/checks.sh"
hv_require_root
hv_require_tunnel_role
for tool in setpriv groupadd groupdel stat; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
hv_world_up
hv_server_up "$HV_BIN" || exit 1
cp "/etc/netns/$(hv_ns cli)/resolv.conf" "$HV_DIR/resolv.conf.original"

group="hvg$$"
groupadd "$group" || { echo "could not make the group $group"; exit 1; }
hv_on_exit groupdel "$group"
gid=$(getent group "$group" | cut -d: -f3)

# The service program and its stand-in host, in a folder every account can enter.
bin="$HV_DIR/bin"
mkdir -p "$bin"
cp "$HV_BIN/halvex-service" "$bin/halvex-service"
cp "$HV_BIN/halvex-service" "$bin/halvex"
chmod 755 "$bin" "$bin/halvex-service" "$bin/halvex"
export HALVEX_GROUP="$group"
hv_manager_up "$bin" || exit 1
HV_BIN="$bin"  # hv_call and hv_stats as root, through the program the manager trusts

# as UID GROUPS COMMAND...: the stand-in host as that account (GROUPS: comma-separated, or
# "-" for none); prints what it printed, on both outputs.
as() {
  local uid=$1 groups=$2; shift 2
  local g=(--clear-groups)
  [ "$groups" = - ] || g=(--groups "$groups")
  hv_in cli setpriv --reuid="$uid" --regid="$uid" "${g[@]}" "$bin/halvex" "$@" 2>&1
}
key_file() { [ -e "$HALVEX_DATA_DIR/keys/S-1-22-1-$1.key" ]; }
refused_at_the_socket() { grep -q "Permission denied" <<<"$1"; }
not_allowed='{"code":"not_allowed","error":"not allowed","ok":false}'

hv_check_eq "the socket is the group's: mode 660" "$(stat -c '%a %G' "$HALVEX_PIPE")" "660 $group"

out=$(as 65534 - call '{"op":"publicKey"}')
hv_check "nobody is refused at the socket ($out)" refused_at_the_socket "$out"
hv_check_not "nobody got no key file" key_file 65534

hv_check_eq "nobody in the group is refused" "$(as 65534 "$gid" call '{"op":"publicKey"}')" "$not_allowed"
hv_check_not "nobody in the group got no key file" key_file 65534
hv_check_eq "a system account in the group is refused" "$(as 999 "$gid" call '{"op":"publicKey"}')" "$not_allowed"
hv_check_not "the system account got no key file" key_file 999

out=$(as 1501 - call '{"op":"publicKey"}')
hv_check "a regular account outside the group is refused at the socket ($out)" refused_at_the_socket "$out"
hv_check_not "the account outside the group got no key file" key_file 1501

member_key=$(as 1500 "$gid" call '{"op":"publicKey"}' | jq -r .publicKey)
hv_check "a regular member of the group gets its device key" test "${#member_key}" = 44
hv_check "the member's key file" key_file 1500
hv_check "root is served" bash -c "ip netns exec $(hv_ns cli) $bin/halvex-service call '{\"op\":\"hello\"}' | grep -q '\"ok\":true'"

# A connect: refused for nobody in the group (nothing changes), a real tunnel for the member.
request=$(hv_connect_request "$bin" "$member_key") || { hv_fail "the provider hands out a tunnel"; hv_finish; }
hv_check_eq "nobody in the group cannot connect" "$(as 65534 "$gid" call "$request")" "$not_allowed"
hv_check_eq "nobody's connect: no tunnel" "$(hv_call '{"op":"stats"}')" '{"ok":true,"up":false}'
hv_check_network_clean "nobody's connect"

b64=$(printf '%s' "$request" | base64 -w0)
hv_bg cli "$HV_DIR/client.log" setpriv --reuid=1500 --regid=1500 --groups "$gid" "$bin/halvex" test-connect "$b64" 600
HV_CLIENT_PID=$HV_LAST_PID
hv_wait_for "the member's tunnel is up with a handshake" 30 hv_handshake_seen
hv_kill_owner "$HV_CLIENT_PID"

# No group on the machine: the socket is the service user's (root's) alone.
kill "$HV_MANAGER_PID" && wait "$HV_MANAGER_PID" 2>/dev/null
export HALVEX_GROUP="hvg$$-none"
hv_manager_up "$bin" || exit 1
hv_check_eq "without the group: mode 600, root's" "$(stat -c '%a %U' "$HALVEX_PIPE")" "600 root"
out=$(as 1500 "$gid" call '{"op":"hello"}')
hv_check "without the group: the member is refused at the socket ($out)" refused_at_the_socket "$out"
hv_check "without the group: root is served" bash -c "ip netns exec $(hv_ns cli) $bin/halvex-service call '{\"op\":\"hello\"}' | grep -q '\"ok\":true'"

# Without systemd `install` fails before it makes anything: no group is left behind
# (where systemd runs, install makes the group; that is not done to this machine here).
if [ ! -d /run/systemd/system ]; then
  made="hvg$$-install"
  hv_on_exit groupdel "$made"
  out=$(HALVEX_GROUP="$made" "$bin/halvex-service" install 2>&1)
  hv_check "install without systemd makes no group ($out)" bash -c "! getent group '$made'"
fi
hv_finish
