#!/usr/bin/env bash
# Smoke test of the Windows service program under Wine: the cross-built
# halvex-service.exe and halvex-pipe-check.exe, run for real in a fresh private prefix
# with Wine's service manager.
#   tests/windows/wine_smoke.sh [BIN_DIR]     (default: build/windows-cross/bin)
# Installs wine64 when it is missing (scripts/install-deps.sh --wine). Ends every Wine
# process of its prefix and removes the prefix; prints "N passed, N failed" and fails
# when anything failed.
#
# What Wine cannot show (access lists, an unelevated caller, LocalSystem, elevation
# prompts, the driver and the tunnel) is listed in the README's Windows section.
set -uo pipefail
cd "$(dirname "$0")/../.."
BIN=$(realpath "${1:-build/windows-cross/bin}")

source tests/windows/lib/wine.sh
wine_prefix_up
DIR=$PROGRAMS
mkdir -p "$DIR"
cp "$BIN/halvex-service.exe" "$DIR/"
cp "$BIN/halvex-pipe-check.exe" "$DIR/"

HELLO='{"ok":true,"version":"1.0.0"}'
USAGE='usage: install | uninstall | stop | service | tunnel FILE | call JSON | lockdown on HOST [PORT]|off|status'

# Command-line texts and statuses.
service;                         expect "no command: usage" 1 "" "$USAGE"
service call;                    expect "call without JSON" 1 "" "usage: call JSON"
service call '{}' '{}';          expect "call with two arguments" 1 "" "usage: call JSON"
service tunnel;                  expect "tunnel without FILE" 1 "" "usage: tunnel FILE"
service test-connect x;          expect "test-connect with one argument" 1 "" "usage: test-connect BASE64JSON SECONDS"
service test-connect '%%' 1;     expect "test-connect with bad base64" 1 "" "bad base64"
service Bogus;                   expect "unknown command" 1 "" 'unknown command "Bogus"'
service call '{"op":"hello"}'
if [ "$status" = 1 ] && [[ $err == call:* ]]; then pass "call without a service fails"; else fail "call without a service fails" "status $status, err '$err'"; fi

# Install: the service runs and answers.
service_install
expect "install" 0 "installed" ""
service call '{"op":"hello"}';   expect "hello" 0 "$HELLO" ""
if [ -d "$DATA/keys" ]; then pass "install creates the data folder"; else fail "install creates the data folder"; fi
service call '{"op":"HELLO"}';   expect "unknown request" 0 '{"code":"bad_request","error":"unknown request","ok":false}' ""
service call '{"op":"connect","mtu":"x"}'; expect "bad request" 0 '{"code":"bad_request","error":"bad request","ok":false}' ""
service call 'hello';            expect "not JSON" 0 '{"code":"bad_request","error":"bad request","ok":false}' ""
service call '{"op":"stats"}';   expect "stats without a tunnel" 0 '{"ok":true,"up":false}' ""

# The device key: stable across calls, kept in its key file.
service call '{"op":"publicKey"}'; first=$out
service call '{"op":"publicKey"}'; second=$out
key=$(sed -n 's/.*"publicKey":"\([^"]*\)".*/\1/p' <<<"$first")
if [ ${#key} = 44 ] && [ "$first" = "$second" ]; then pass "publicKey is stable"; else fail "publicKey is stable" "'$first' then '$second'"; fi
keyfile=$(ls "$DATA"/keys/*.key 2>/dev/null | head -1)
if [ -n "$keyfile" ] && [ "$(wg pubkey <"$keyfile" 2>/dev/null)" = "$key" ]; then
  pass "the key file holds the private half of publicKey"
else
  fail "the key file holds the private half of publicKey" "file '${keyfile:-none}'"
fi

# The host's pipe client: trusted only as halvex.exe next to the service program.
run halvex-pipe-check.exe '{"op":"hello"}'
expect "host pipe client under another name is refused" 0 '{"code":"not_allowed","error":"not allowed","ok":false}' ""
cp "$DIR/halvex-pipe-check.exe" "$DIR/halvex.exe"
run halvex.exe '{"op":"hello"}';  expect "host pipe client as halvex.exe" 0 "$HELLO" ""

# Trusted callers that connect and send nothing: closed once their time is up, and while
# they take every connection the service has, sooner, so a caller that speaks is served.
run halvex.exe --hold 8;         expect "silent callers are closed in time" 0 "the service closed 8 of 8" ""
( cd "$DIR" && timeout 60 "$WINE" halvex.exe --hold 64 >"$WORK/hold.out" 2>"$WORK/hold.err" </dev/null )  &
holder=$!
run halvex.exe '{"op":"hello"}';  expect "hello while silent callers fill the pipe" 0 "$HELLO" ""
wait "$holder"
if [ "$(tr -d '\r' <"$WORK/hold.out")" = "the service closed 64 of 64" ]; then
  pass "silent callers that fill the pipe are closed"
else
  fail "silent callers that fill the pipe are closed" "$(cat "$WORK/hold.out" "$WORK/hold.err" | tr -d '\r')"
fi
run halvex.exe publicKey
if [ "$status" = 0 ] && [[ $out == *"$key"* ]]; then pass "host sees the same key"; else fail "host sees the same key" "status $status, out '$out', err '$err'"; fi
rm -f "$DIR/halvex.exe"

# test-connect: {"op":"connect","mtu":"x"} and SECONDS that are no number.
service test-connect eyJvcCI6ImNvbm5lY3QiLCJtdHUiOiJ4In0= abc
if [ "$status" = 0 ] && [[ $(head -1 <<<"$out") == 'connect: {"code":"bad_request","error":"bad request","ok":false} <nil>' ]] &&
   [[ $(sed -n 2p <<<"$out") == disconnect:* ]] && [ "$(wc -l <<<"$out")" = 2 ]; then
  pass "test-connect"
else
  fail "test-connect" "status $status, out '$out', err '$err'"
fi

# Stop, install over a stopped and over a running service.
service stop;                    expect "stop" 0 "stopped" ""
service call '{"op":"hello"}'
if [ "$status" = 1 ]; then pass "no answer once stopped"; else fail "no answer once stopped" "status $status, out '$out'"; fi
service install;                 expect "install over a stopped service" 0 "installed" ""
service call '{"op":"hello"}';   expect "hello after install" 0 "$HELLO" ""
service install;                 expect "install over a running service" 0 "installed" ""
service call '{"op":"hello"}';   expect "hello after install over a running service" 0 "$HELLO" ""
service call '{"op":"publicKey"}'
if [ -n "$key" ] && [ "$out" = "$first" ]; then pass "the key survives a reinstall"; else fail "the key survives a reinstall" "'$out'"; fi

# Uninstall removes the services and the data folder; a second one still succeeds.
service uninstall;               expect "uninstall" 0 "uninstalled" ""
if [ ! -e "$DATA" ]; then pass "uninstall removes the data folder"; else fail "uninstall removes the data folder" "$(ls -R "$DATA" | head -5)"; fi
service call '{"op":"hello"}'
if [ "$status" = 1 ]; then pass "no answer once uninstalled"; else fail "no answer once uninstalled" "status $status, out '$out'"; fi
service uninstall;               expect "uninstall again" 0 "uninstalled" ""

wine_summary "Windows service program under Wine"
