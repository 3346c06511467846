#!/usr/bin/env bash
# The Windows setup program under Wine, in a fresh private prefix: a silent install
# starts a service that answers; installing again over it (an update) keeps the device
# key; the silent uninstall leaves no service, no folder and no registry entry of ours.
#   tests/windows/wine_installer_test.sh SETUP_EXE
# Prints "N passed, N failed"; ends every Wine process of its prefix and removes it.
set -uo pipefail
cd "$(dirname "$0")/../.."
SETUP=$(realpath "${1:?usage: wine_installer_test.sh SETUP_EXE}")

source tests/windows/lib/wine.sh
wine_prefix_up

UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvex'
SERVICE_KEY='HKLM\System\CurrentControlSet\Services\Halvex'
SHORTCUT="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Halvex.lnk"

# The setup program; the service manager's database may still be locked right after
# the prefix booted, which the setup reports as a failed install: retried then.
install() {
  local attempt
  for attempt in $(seq 20); do
    run_in "$WORK" "$SETUP" "$@"
    [ "$status" = 0 ] && return 0
    sleep 1
  done
}
answers_hello() { service call '{"op":"hello"}'; [ "$status" = 0 ] && [[ $out == *'"ok":true'* ]]; }
reg_lacks() { ! reg_has "$1"; }
public_key() { service call '{"op":"publicKey"}'; echo "$out"; }

install /S
check "silent install succeeds" test "$status" = 0
check "the programs are in Program Files" test -f "$PROGRAMS/halvex-service.exe"
check "the uninstaller is there" test -f "$PROGRAMS/uninstall.exe"
check "the service answers hello" wait_until 30 answers_hello
check "the programs entry exists" reg_has "$UNINSTALL_KEY"
check "the service is registered" reg_has "$SERVICE_KEY"
check "the Start-menu entry exists" test -f "$SHORTCUT"
key=$(public_key)
check "the service made a device key" test -n "$key"

# The app's self-update starts the setup with these parameters.
install /SILENT /SUPPRESSMSGBOXES /NORESTART
check "install over a running service succeeds" test "$status" = 0
check "the service answers after the update" wait_until 30 answers_hello
after=$(public_key)
if [ -n "$key" ] && [ "$after" = "$key" ]; then pass "the update keeps the device key"; else fail "the update keeps the device key" "'$key' then '$after'"; fi

# The uninstaller copies itself away and returns at once; its work is done when the
# folder has gone.
run_in "$WORK" "$PROGRAMS/uninstall.exe" /S
check "silent uninstall starts" test "$status" = 0
check "the install folder is removed" wait_until 60 test ! -e "$PROGRAMS"
check "no programs entry is left" reg_lacks "$UNINSTALL_KEY"
check "the service is removed" wait_until 30 reg_lacks "$SERVICE_KEY"
check "the service data is removed" test ! -e "$DATA"
check "the Start-menu entry is removed" test ! -e "$SHORTCUT"

wine_summary "Windows setup under Wine"
