# Helpers of the end-to-end test scripts (sourced after netns.sh).

HV_FAILED=0
hv_pass() { echo "ok   - $*"; }
hv_fail() { echo "FAIL - $*"; HV_FAILED=1; }
# hv_check "what" COMMAND... : passes when the command succeeds
hv_check() { local what=$1; shift; if "$@" >/dev/null 2>&1; then hv_pass "$what"; else hv_fail "$what"; fi; }
# hv_check_not "what" COMMAND... : passes when the command fails
hv_check_not() { local what=$1; shift; if "$@" >/dev/null 2>&1; then hv_fail "$what"; else hv_pass "$what"; fi; }
hv_check_eq() { if [ "$2" = "$3" ]; then hv_pass "$1"; else hv_fail "$1 (expected '$3', got '$2')"; fi; }

# Ends the script: the logs on failure, the exit status for ctest.
hv_finish() {
  if [ "$HV_FAILED" -ne 0 ]; then
    local log
    for log in "$HV_DIR"/manager.log "$HV_DIR"/client.log "$HV_DIR"/data/log.bin; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 40 "$log" | tr -cd '\11\12\15\40-\176'; }
    done
    exit 1
  fi
  exit 0
}

# The common start of a test: root and tools, this build's tunnel role, the world with its
# provider and the manager; keeps the client's original resolver file for hv_check_clean.
hv_e2e_setup() {
  hv_e2e_world
  hv_manager_up "$HV_BIN" || exit 1
  cp "/etc/netns/$(hv_ns cli)/resolv.conf" "$HV_DIR/resolv.conf.original"
}

# The world and its provider without the manager (for tests that run the tunnel role alone).
hv_e2e_world() {
  hv_require_root
  hv_require_tunnel_role
  hv_world_up
  hv_server_up "$HV_BIN" || exit 1
}

hv_call() { hv_in cli "$HV_BIN/halvex-service" call "$1"; }
hv_stats() { hv_call '{"op":"stats"}'; }

# The tunnel role must exist in this build, or these tests have nothing to run against.
hv_require_tunnel_role() {
  local out
  out=$("$HV_BIN/halvex-service" tunnel /nonexistent/Halvex.conf 2>&1)
  if grep -q "not available" <<<"$out"; then
    echo "SKIP: this build's tunnel role says: $out"
    exit 77
  fi
}

# Starts a client that owns the tunnel (test-connect keeps asking for stats) with the
# connect request $1, and waits for the first handshake. Sets HV_CLIENT_PID.
hv_connect() {
  local b64
  b64=$(printf '%s' "$1" | base64 -w0)
  hv_bg cli "$HV_DIR/client.log" "$HV_BIN/halvex-service" test-connect "$b64" 600
  HV_CLIENT_PID=$HV_LAST_PID
  hv_wait_for "the tunnel is up with a handshake" 30 hv_handshake_seen
}

hv_handshake_seen() {
  local s
  s=$(hv_stats) || return 1
  [ "$(jq -r .up <<<"$s")" = true ] && [ "$(jq -r '.handshakeMs // 0' <<<"$s")" != 0 ]
}

hv_tunnel_down() { [ "$(hv_stats | jq -r .up)" = false ]; }

# hv_wait_for "what" SECONDS COMMAND... : polls every 0.1 s
hv_wait_for() {
  local what=$1 limit=$2; shift 2
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    if "$@" >/dev/null 2>&1; then hv_pass "$what"; return 0; fi
    sleep 0.1
  done
  hv_fail "$what (not within ${limit}s)"
  return 1
}

hv_has_tunnel_rules() { { hv_in cli ip rule; hv_in cli ip -6 rule; } | grep -q 0x4856; }

# The first process in the namespace whose command line matches the pattern.
hv_pid_of() {
  local p
  for p in $(ip netns pids "$(hv_ns "$1")"); do
    if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q -- "$2"; then echo "$p"; return 0; fi
  done
  return 1
}

# Every thread of the running tunnel service holds CAP_NET_ADMIN alone (permitted,
# effective and bounding sets; nothing inheritable or ambient). Prints the threads that
# hold more, and fails when there are any or when there is no tunnel service.
hv_tunnel_threads_dropped() {
  local pid task more=0 count=0
  pid=$(hv_pid_of cli 'halvex-service tunnel ') || { echo "no tunnel service"; return 1; }
  for task in /proc/"$pid"/task/*; do
    count=$((count + 1))
    if ! awk '/^Cap(Prm|Eff|Bnd):/ && $2 != "0000000000001000" { bad = 1 }
              /^Cap(Inh|Amb):/ && $2 != "0000000000000000" { bad = 1 }
              END { exit bad }' "$task/status"; then
      echo "thread ${task##*/}: $(grep ^Cap "$task/status" | tr '\n\t' '  ')"
      more=1
    fi
  done
  echo "$count threads"
  [ "$more" = 0 ]
}

hv_no_tunnel_service() { ! hv_pid_of cli 'halvex-service tunnel ' >/dev/null; }
hv_no_tunnel_interface() { ! hv_in cli ip link show Halvex >/dev/null 2>&1; }
hv_no_firewall_table() { ! hv_in cli nft list table inet halvex >/dev/null 2>&1; }

# The process that asked for the tunnel killed outright: the manager's owner watch takes
# the tunnel down and leaves nothing. hv_kill_owner PID
hv_kill_owner() {
  kill -9 "$1" && wait "$1" 2>/dev/null
  hv_wait_for "owner killed: the tunnel goes down" 6 hv_tunnel_down
  hv_wait_for "owner killed: clean" 5 hv_tunnel_cleared
  hv_check_clean "owner killed"
}

# The manager has finished ending a tunnel: it removes the configuration file after the
# tunnel has stopped, so a stats answer of "down" alone does not mean it is done.
hv_tunnel_cleared() {
  hv_tunnel_down && hv_no_tunnel_interface && [ ! -e "$HALVEX_DATA_DIR/Halvex.conf" ]
}

# The manager killed outright while a tunnel runs, and started again: the new one stops
# what its predecessor left. Fails only when the new manager does not start.
# hv_restart_manager BIN_DIR
hv_restart_manager() {
  kill -9 "$HV_MANAGER_PID" && wait "$HV_MANAGER_PID" 2>/dev/null
  hv_manager_up "$1" || return 1
  hv_wait_for "manager restarted: no tunnel runs" 10 hv_tunnel_down
  hv_wait_for "manager restarted: the interface is gone" 10 hv_no_tunnel_interface
  hv_check_clean "manager restarted"
}

# Nothing of a tunnel is left in the client namespace.
hv_check_clean() {
  hv_check_network_clean "$1"
  hv_check_not "$1: no configuration file" test -e "$HALVEX_DATA_DIR/Halvex.conf"
}

# Nothing of a tunnel is left in the client namespace's network: interface, firewall,
# routing, resolver, driver process.
hv_check_network_clean() {
  local when=$1
  hv_check_not "$when: no tunnel interface" hv_in cli ip link show Halvex
  hv_check_not "$when: no firewall table" hv_in cli nft list table inet halvex
  hv_check_not "$when: no routing rules" hv_has_tunnel_rules
  hv_check "$when: the resolver configuration is the original" \
    cmp -s "/etc/netns/$(hv_ns cli)/resolv.conf" "$HV_DIR/resolv.conf.original"
  hv_check_not "$when: no wireguard-go left" hv_pid_of cli '^wireguard-go'
}

# A DNS query for web.halvex.test to SERVER:53 over UDP; prints the answer's size (0: none).
hv_dns_probe() {
  local server=$1 query
  query='\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03web\x06halvex\x04test\x00\x00\x01\x00\x01'
  printf "$query" | hv_in cli socat -T1 - "UDP4:$server:53" 2>/dev/null | wc -c
}
