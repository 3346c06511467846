# Helpers for the recovery runs (sourced after netns.sh): a second uplink for the client,
# a watch on the router that counts every packet of the client's that leaves outside the
# tunnel, probes that time the first packet through the tunnel, the network changes and a
# simulated sleep.
#
#   hv_second_uplink                 cli eth1 192.168.70.2/24 ─── rtr (192.168.70.1)
#   hv_leak_watch; hv_leaked         packets forwarded from the client's links other than
#                                    its tunnel's UDP to the server (a number)
#   hv_probe_out NAME TARGET         pings TARGET from cli every 50 ms, time-stamped
#   hv_probe_in NAME ADDRESS         pings the client's tunnel ADDRESS from srv
#   hv_first_reply NAME T0           seconds from T0 to the first reply after it ("" if none)

HV_PROBE_PIDS=()

hv_now() { date +%s.%N; }

hv_second_uplink() {
  hv_link cli eth1 rtr eth-cli2
  hv_in rtr ip address add 192.168.70.1/24 dev eth-cli2
}

# Counts on the router what the client's links send on past it, except the tunnel's own
# UDP to the server: any packet counted went outside the tunnel. (Traffic to the router
# itself, the local network, is not counted; it is allowed.)
hv_leak_watch() {
  hv_in rtr nft -f - <<'NFT'
table inet hvleak {
  counter leaked { packets 0 bytes 0 }
  chain passing {
    type filter hook forward priority -10; policy accept;
    iifname { "eth-cli", "eth-cli2" } ip daddr 198.51.100.2 udp dport 51820 accept
    iifname { "eth-cli", "eth-cli2" } counter name "leaked"
  }
}
NFT
}
hv_leak_reset() { hv_in rtr nft reset counter inet hvleak leaked >/dev/null; }
hv_leaked() { hv_in rtr nft list counter inet hvleak leaked | awk '/packets/ {print $2}'; }

# A ping every 50 ms with its time stamp, in the background until hv_probes_stop.
hv_probe_out() {
  hv_in cli ping -n -D -i 0.05 -W 1 "$2" >"$HV_DIR/probe-$1.log" 2>&1 &
  HV_PROBE_PIDS+=("$!")
}
hv_probe_in() {
  hv_in srv ping -n -D -i 0.05 -W 1 "$2" >"$HV_DIR/probe-$1.log" 2>&1 &
  HV_PROBE_PIDS+=("$!")
}
# Pings bound to a physical link, which the kill switch must drop (the bait the leak watch
# would count).
hv_probe_bait() {
  hv_in cli ping -n -i 0.2 -I "$1" 203.0.113.2 >/dev/null 2>&1 &
  HV_PROBE_PIDS+=("$!")
}
hv_probes_stop() {
  local pid
  for pid in "${HV_PROBE_PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  HV_PROBE_PIDS=()
}

# Seconds from T0 to the first reply the probe received after it; empty when none came.
hv_first_reply() {
  awk -v t0="$2" -F'[][]' '/bytes from/ && $2 > t0 { printf "%.3f\n", $2 - t0; exit }' "$HV_DIR/probe-$1.log"
}
# Waits up to SECONDS for a reply after T0: hv_wait_reply NAME T0 SECONDS
hv_wait_reply() {
  local end=$((SECONDS + $3))
  while [ $SECONDS -le $end ]; do
    [ -n "$(hv_first_reply "$1" "$2")" ] && return 0
    sleep 0.05
  done
  return 1
}

# The client moves to its second link: the first link's address changes (as a DHCP lease
# renewed with another address changes it; its default route goes with the old address),
# then the second link gets an address and the default route. Prints the moment of the
# new route.
hv_move_to_second_link() {
  hv_in cli ip address del 192.168.50.2/24 dev eth0
  hv_in cli ip address add 192.168.50.9/24 dev eth0
  hv_in cli ip address add 192.168.70.2/24 dev eth1
  hv_in cli ip route replace default via 192.168.70.1 dev eth1
  hv_now
}
# And back: the second link loses its address (and its default route), then the default
# route is on the first link again. Prints the moment of the new route.
hv_move_back_to_first_link() {
  hv_in cli ip address flush dev eth1
  hv_in cli ip route replace default via 192.168.50.1 dev eth0
  hv_now
}

# Every process of Halvex in the client namespace (manager, tunnel service, the tunnel's
# owner) and the tunnel's userspace driver.
hv_sleepers() {
  local p cmd
  for p in $(ip netns pids "$(hv_ns cli)"); do
    cmd=$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null) || continue
    case "$cmd" in *halvex-service* | wireguard-go*) echo "$p" ;; esac
  done
}

# The server forgets the client's session, as it does once the session's lifetime has run
# out while the client slept: the peer is taken away and admitted again (same key and
# address, no session, no endpoint). hv_server_forgets ADDRESS/32
hv_server_forgets() {
  local peer
  peer=$(hv_in srv wg show "${HV_ID}p" allowed-ips | awk -v a="$1" '$0 ~ a {print $1; exit}')
  [ -n "$peer" ] || return 1
  hv_in srv wg set "${HV_ID}p" peer "$peer" remove
  hv_in srv wg set "${HV_ID}p" peer "$peer" allowed-ips "$1"
}
