#!/usr/bin/env bash
# The Debian package on this machine, as a user gets it: built with the package target,
# installed with `apt-get install ./halvex_<version>_amd64.deb`, installed again over
# itself (an upgrade), removed, purged. Checks every file's place, the group, the manager
# started as its unit's ExecStart says (no systemd here) answering over the installed
# socket, the package as the demo provider's Linux update (downloaded and checked by the
# app's update code, its hand-over to apt recorded), the device key across the upgrade and a restart, the data kept on removal, and
# nothing of Halvex left after the purge (a listing before and after). apt never
# downloads: a dependency that is not installed skips the test. Everything runs without a
# network beyond this namespace's (unshare --net), and the package is purged on any exit.
set -u
BUILD=${HALVEX_BUILD_DIR:?the build folder (build/linux)}
. "$(dirname "$0")/lib/checks.sh"

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root (as CI has)"
for tool in apt-get dpkg dpkg-deb groupdel unshare getent; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -d /run/systemd/system ] && skip "systemd runs here: the package would start its unit on this machine for real"
dpkg-query -W -f='${Status}' halvex 2>/dev/null | grep -qv "not-installed" &&
  skip "the package halvex is already on this machine; the test would change it"
getent group halvex >/dev/null && skip "the group halvex exists on this machine; the purge would remove it"
for path in /var/lib/halvex /run/halvex /etc/halvex; do
  [ -e "$path" ] && skip "$path exists on this machine; the test would change it"
done

HV_DIR=$(mktemp -d /tmp/hv-deb.XXXXXX)
MANAGER_PID=""
stop_manager() {
  [ -n "$MANAGER_PID" ] || return 0
  kill "$MANAGER_PID" 2>/dev/null
  wait "$MANAGER_PID" 2>/dev/null
  MANAGER_PID=""
}
clean_up() {
  stop_manager
  # The package and everything it made go, in whatever state a failure left them.
  if dpkg-query -W -f='${Status}' halvex 2>/dev/null | grep -qv "not-installed"; then
    unshare --net dpkg --purge --force-remove-reinstreq halvex >/dev/null 2>&1
  fi
  rm -rf /var/lib/halvex /run/halvex /etc/halvex
  getent group halvex >/dev/null && groupdel halvex
  rm -rf "$HV_DIR"
}
trap clean_up EXIT
trap 'exit 1' INT TERM

# apt without any network (nothing to download: checked below), waiting for a lock
# another apt holds. (apt-get's --no-download refuses local .deb files.)
apt() { unshare --net apt-get -y -q -o DPkg::Lock::Timeout=120 --no-install-recommends "$@"; }

# --- build
echo "building the package (cmake --build $BUILD --target package)"
cmake --build "$BUILD" --target package >"$HV_DIR/build.log" 2>&1 || { tail -n 30 "$HV_DIR/build.log"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb="$BUILD/halvex_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL - the package target made no $deb"; exit 1; }
hv_pass "the package target made $(basename "$deb")"

# --- the package as the app's Linux update: the demo provider offers it over HTTPS on this
# namespace's loopback, the app's update code downloads it into a private folder, the host
# checks it with dpkg-deb and hands it to apt (the hand-over recorded, nothing installed)
flow_test="$BUILD/tests/app_update_package_flow_test"
if [ -x "$flow_test" ]; then
  HALVEX_UPDATE_PACKAGE="$deb" HALVEX_BIN_DIR="$BUILD/bin" QT_QPA_PLATFORM=offscreen \
    unshare --net sh -c 'ip link set lo up && exec "$0"' "$flow_test" >"$HV_DIR/update.log" 2>&1
  hv_check_eq "the demo provider's update is this package, downloaded, checked and handed to apt" "$?" 0
else
  hv_check "the update flow test is built ($flow_test)" false
fi

# --- what would come from a mirror
missing=$(apt-get install -s --no-install-recommends "$deb" 2>&1 | sed -n 's/^Inst \([^ ]*\).*/\1/p' | grep -vx halvex)
[ -z "$missing" ] || skip "installing needs packages from a mirror, which this test never reaches: $(echo $missing)"

# --- the machine before: every path the package holds or makes, the group, dpkg's records
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^/$')
listing() {
  local path
  { echo "$contents"
    printf '%s\n' /var/lib/halvex /run/halvex /etc/halvex /etc/systemd/system/halvex.service
  } | while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] && ls -ld "$path" | awk '{print $1, $NF}'
  done
  find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled \
       /var/lib/systemd/deb-systemd-helper-masked -name '*halvex*' 2>/dev/null
  ls /var/lib/dpkg/info/halvex.* 2>/dev/null
  getent group halvex
  dpkg-query -W -f='${Status}\n' halvex 2>/dev/null | grep -v not-installed
}
# Shared folders (/usr/bin, /usr/share/...) stay; their entries are in both listings.
listing | sort >"$HV_DIR/before"

# --- install
apt install "$deb" >"$HV_DIR/install.log" 2>&1
hv_check_eq "apt-get install ./$(basename "$deb") succeeds" "$?" 0
hv_check "without systemd, the install says how to start the manager" \
  grep -q "start it as root with: /usr/lib/halvex/halvex-service service" "$HV_DIR/install.log"

lib=/usr/lib/halvex
for file in $lib/halvex $lib/halvex-service; do
  hv_check "$file is an executable file" test -f "$file" -a -x "$file"
done
for file in $lib/libapp.so $lib/qml/Halvex/qmldir $lib/qml/Halvex/app.qmltypes $lib/qml/Halvex/libappplugin.so \
            $lib/app_icon.ico $lib/data/assets/images/app_icon.png \
            /usr/lib/systemd/system/halvex.service /usr/lib/systemd/system/halvex-lockdown.service \
            /usr/share/applications/app.halvex.client.desktop \
            /usr/share/metainfo/app.halvex.client.metainfo.xml /usr/share/icons/hicolor/scalable/apps/halvex.svg \
            /usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/halvex.png \
            /usr/share/man/man1/halvex.1.gz /usr/share/man/man8/halvex-service.8.gz \
            /usr/share/doc/halvex/copyright /usr/share/doc/halvex/changelog.gz; do
  hv_check "$file is installed" test -s "$file"
done
hv_check_eq "/usr/bin/halvex leads to the host in $lib" "$(readlink -f /usr/bin/halvex)" "$lib/halvex"
hv_check_not "the host and its QML plug-in find every shared library" \
  bash -c "ldd $lib/halvex $lib/qml/Halvex/libappplugin.so | grep -q 'not found'"
hv_check "the man page lists each command of the usage text" \
  bash -c "zcat /usr/share/man/man8/halvex-service.8.gz | grep -q '^.B halvex\\\\-service tunnel'"
hv_check "the group halvex exists" getent group halvex

exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/halvex.service)
manager_command=()
eval "manager_command=($exec_start)"
hv_check_eq "the unit starts the installed service program" "${manager_command[*]}" "$lib/halvex-service service"
boot_command=()
eval "boot_command=($(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/halvex-lockdown.service))"
hv_check_eq "the lockdown's boot unit loads the stored table" "${boot_command[*]}" "/usr/sbin/nft -f /var/lib/halvex/lockdown.nft"
hv_check "the lockdown's boot unit is enabled" test -L /etc/systemd/system/sysinit.target.wants/halvex-lockdown.service

# Starts the manager as the unit would (in a network namespace of its own: it needs only
# the control socket) and waits until it answers hello over the installed socket path.
start_manager() {
  unshare --net "${manager_command[@]}" >>"$HV_DIR/manager.log" 2>&1 &
  MANAGER_PID=$!
  local _
  for _ in $(seq 100); do
    $lib/halvex-service call '{"op":"hello"}' 2>/dev/null | grep -q '"ok":true' && return 0
    kill -0 "$MANAGER_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
public_key() { $lib/halvex-service call '{"op":"publicKey"}' 2>/dev/null | sed -n 's/.*"publicKey":"\([^"]*\)".*/\1/p'; }

hv_check "the manager started as ExecStart says answers hello on /run/halvex/service.sock" start_manager
hv_check_eq "the socket is the group's: mode 660, group halvex" "$(stat -c '%a %G' /run/halvex/service.sock)" "660 halvex"
key=$(public_key)
hv_check "the manager hands out a device key" test "${#key}" = 44

# --- upgrade: the same package over the running manager
apt install --reinstall "$deb" >"$HV_DIR/upgrade.log" 2>&1
hv_check_eq "installing the package again over it succeeds" "$?" 0
hv_check_eq "the running manager still answers with the same device key" "$(public_key)" "$key"
# Its program file was replaced under it: the new program's `stop` still finds and stops it.
old_manager=$MANAGER_PID
hv_check "the new program's stop ends the manager the upgrade left running" $lib/halvex-service stop
wait "$old_manager" 2>/dev/null
MANAGER_PID=""
hv_check_not "the old manager is gone" kill -0 "$old_manager"
hv_check "the new manager starts" start_manager
hv_check_eq "the restarted manager keeps the device key" "$(public_key)" "$key"

# --- remove: the running manager stops, the programs go, a lockdown is lifted, the data stays
# (the lockdown's table is made in a namespace of its own; its stored files are the machine's)
hv_check "lockdown on from the command line" unshare --net $lib/halvex-service lockdown on 127.0.0.1 8787
hv_check "lockdown's setting and boot table are stored" test -s /var/lib/halvex/lockdown.json -a -s /var/lib/halvex/lockdown.nft
manager=$MANAGER_PID
apt remove halvex >"$HV_DIR/remove.log" 2>&1
hv_check_eq "apt-get remove halvex succeeds" "$?" 0
wait "$manager" 2>/dev/null
MANAGER_PID=""
hv_check_not "the removal stopped the manager" kill -0 "$manager"
hv_check_not "the programs are gone" test -e $lib/halvex -o -e $lib/halvex-service -o -e /usr/bin/halvex
hv_check_not "the unit is gone" test -e /usr/lib/systemd/system/halvex.service
hv_check "the device key stays" test -s /var/lib/halvex/keys/S-1-22-1-0.key
hv_check_not "the removal lifted the lockdown (no stored setting or boot table)" \
  test -e /var/lib/halvex/lockdown.json -o -e /var/lib/halvex/lockdown.nft

# --- purge: nothing of Halvex is left
apt purge halvex >"$HV_DIR/purge.log" 2>&1
hv_check_eq "apt-get purge halvex succeeds" "$?" 0
listing | sort >"$HV_DIR/after"
hv_check "after the purge this machine is as it was before the install" diff "$HV_DIR/before" "$HV_DIR/after"
if ! diff "$HV_DIR/before" "$HV_DIR/after" >/dev/null; then diff "$HV_DIR/before" "$HV_DIR/after"; fi

if [ "$HV_FAILED" -ne 0 ]; then
  for log in "$HV_DIR"/{update,install,upgrade,remove,purge,manager}.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
  done
fi
hv_finish
