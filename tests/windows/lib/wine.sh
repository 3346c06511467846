# Shared by the tests under Wine: a fresh private prefix booted to the end, its removal
# with every Wine process of it, pass/fail counting, and running a Windows program with
# its output in files.
#   source tests/windows/lib/wine.sh; wine_prefix_up; ...; wine_summary "what was tested"
# Sets WINE, WINESERVER, WINEPREFIX, WORK (a scratch folder) and PROGRAMS (the install
# folder, C:\Program Files\Halvex).

./scripts/install-deps.sh --wine || exit 1

WINEPREFIX=$(mktemp -d /tmp/halvex-wine-XXXXXX)
WORK=$(mktemp -d /tmp/halvex-wine-out-XXXXXX)
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's wine64 keeps its programs in /usr/lib/wine.
PATH=$PATH:/usr/lib/wine
WINE=$(command -v wine64 || command -v wine)
WINESERVER=$(command -v wineserver64 || command -v wineserver)
[ -n "$WINE" ] && [ -n "$WINESERVER" ] || { echo "wine64 is not installed"; exit 1; }
PROGRAMS="$WINEPREFIX/drive_c/Program Files/Halvex"
DATA="$WINEPREFIX/drive_c/ProgramData/Halvex"

# Extra clean-up steps of a test run before the prefix goes (e.g. a provider it started).
wine_cleanup_hooks=()
wine_cleanup() {
  local hook
  for hook in "${wine_cleanup_hooks[@]}"; do "$hook"; done
  "$WINESERVER" -k >/dev/null 2>&1
  "$WINESERVER" -w >/dev/null 2>&1
  rm -rf "$WINEPREFIX" "$WORK"
}
trap wine_cleanup EXIT

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; [ -n "${2:-}" ] && echo "     $2"; }
# check NAME COMMAND...: passes when the command succeeds.
check() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# A fresh prefix, booted to the end, under a server that outlives every process (the
# service manager ends with the server). The first boot of a prefix returns before its
# services have settled (the service manager's database stays locked): end it and boot
# the prefix once more.
wine_prefix_up() {
  "$WINESERVER" -p
  timeout 120 "$WINE" wineboot -i >"$WORK/boot" 2>&1 </dev/null || { echo "the Wine prefix did not boot"; exit 1; }
  "$WINESERVER" -k
  "$WINESERVER" -w
  "$WINESERVER" -p
  timeout 120 "$WINE" wineboot -u >>"$WORK/boot" 2>&1 </dev/null || { echo "the Wine prefix did not boot"; exit 1; }
}

# run DIR EXE ARGS...: runs a program of DIR; its output goes to files (never a pipe: a
# service it starts would keep the pipe open), read back without carriage returns.
# Sets $status, $out and $err.
run_in() {
  local dir=$1 exe=$2
  shift 2
  (cd "$dir" && timeout 120 "$WINE" "$exe" "$@" >"$WORK/out" 2>"$WORK/err" </dev/null)
  status=$?
  out=$(tr -d '\r' <"$WORK/out")
  err=$(tr -d '\r' <"$WORK/err")
}
run() { run_in "$PROGRAMS" "$@"; }
service() { run halvex-service.exe "$@"; }

# expect NAME STATUS OUT ERR: the last run's exit status, standard output and error.
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  if [ "$status" = "$want_status" ] && [ "$out" = "$want_out" ] && [ "$err" = "$want_err" ]; then
    pass "$name"
  else
    fail "$name" "status $status, out '$out', err '$err'"
  fi
}

# wait_until SECONDS COMMAND...: polls the command every 0.2 s until it succeeds.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

# Registry queries of the prefix (64-bit view).
reg_has() { "$WINE" reg query "$1" /reg:64 >/dev/null 2>&1 </dev/null; }

# The service manager keeps its database locked until the prefix has started its own
# services: install, retried while it says so.
service_install() {
  for _ in $(seq 60); do
    service install
    [[ $err == *"database locked"* ]] || return 0
    sleep 1
  done
}

wine_summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" = 0 ]
}
