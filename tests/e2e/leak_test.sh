#!/usr/bin/env bash
# The kill switch with real packets. A full tunnel: UDP, TCP, ICMP and IPv6 to the outside
# leave only through the tunnel (the outside sees the tunnel address; a probe bound to the
# physical interface is dropped); DNS reaches only the tunnel's server; the local network,
# loopback and the tunnel's own UDP stay open; the tunnel outlives a drop of the physical
# link. A split tunnel: the outside is reached directly.
set -u
HV_BIN=${HALVEX_BIN_DIR:?the folder of halvex-service and demo-provider}
. "$(dirname "$0")/lib/netns.sh"
. "$(dirname "$0")/lib/checks.sh"
hv_e2e_setup

peer_seen() { hv_in cli socat -T2 - "$@" </dev/null 2>/dev/null; }

request=$(hv_connect_request "$HV_BIN") || { hv_fail "the provider hands out a tunnel"; hv_finish; }
hv_check "the request is a full tunnel" jq -e '.allowedIps | index("0.0.0.0/0")' <<<"$request"
hv_connect "$request" || hv_finish

hv_check_eq "TCP to the outside shows the tunnel address" "$(peer_seen TCP4:203.0.113.2:7000)" 10.8.0.2
hv_check_eq "UDP to the outside shows the tunnel address" "$(echo x | hv_in cli socat -T2 - UDP4:203.0.113.2:7000 2>/dev/null)" 10.8.0.2
hv_check "ICMP to the outside goes through the tunnel" hv_in cli ping -c1 -W2 203.0.113.2
hv_check_eq "TCP bound to the physical interface is dropped" "$(peer_seen TCP4:203.0.113.2:7000,so-bindtodevice=eth0,connect-timeout=2)" ""
hv_check_eq "UDP bound to the physical interface is dropped" \
  "$(echo x | hv_in cli socat -T2 - UDP4:203.0.113.2:7000,so-bindtodevice=eth0 2>/dev/null)" ""
hv_check_not "ICMP bound to the physical interface is dropped" hv_in cli ping -c1 -W2 -I eth0 203.0.113.2
hv_check_eq "IPv6 to the outside is dropped" "$(peer_seen TCP6:[2001:db8:3::2]:7000,connect-timeout=2)" ""

hv_check_not "DNS to the tunnel's server answers" test "$(hv_dns_probe 10.8.0.1)" = 0
hv_check_eq "DNS to a resolver outside the list is dropped" "$(hv_dns_probe 203.0.113.2)" 0
hv_check_eq "DNS to a resolver on the local network is dropped" "$(hv_dns_probe 192.168.60.3)" 0

hv_check_eq "the local-network neighbour stays reachable" "$(peer_seen TCP4:192.168.60.3:7000)" 192.168.60.2
hv_bg cli "$HV_DIR/loopback.log" socat TCP4-LISTEN:7100,bind=127.0.0.1,reuseaddr SYSTEM:'echo loopback'
sleep 0.2
hv_check_eq "loopback stays open" "$(peer_seen TCP4:127.0.0.1:7100)" loopback
hv_check "the tunnel's own UDP still reaches the endpoint (new handshakes count)" \
  jq -e '.handshakeMs > 0' <<<"$(hv_stats)"
hv_check "the kill switch table is owned by the tunnel" bash -c "ip netns exec $(hv_ns cli) nft list table inet halvex | grep -q 'flags owner'"

# The physical link drops and returns, as on a Wi-Fi hiccup: the tunnel is not mistaken
# for gone, nothing leaves outside it once the link is back (a network manager puts the
# default route back first), and traffic flows through it again without a new connect.
hv_in cli ip link set eth0 down
sleep 1
hv_check "link down: the tunnel stays up" jq -e '.up' <<<"$(hv_stats)"
hv_in cli ip link set eth0 up
hv_in cli ip route replace default via 192.168.50.1
hv_wait_for "link back: the local router answers" 10 hv_in cli ping -c1 -W1 192.168.50.1
hv_check_not "link back: nothing reaches the outside directly" \
  test "$(peer_seen TCP4:203.0.113.2:7000,connect-timeout=2)" = 192.168.50.2
tunnel_carries_traffic() { [ "$(peer_seen TCP4:203.0.113.2:7000,connect-timeout=2)" = 10.8.0.2 ]; }
hv_wait_for "link back: the outside is reached through the tunnel again" 20 tunnel_carries_traffic

# A split tunnel: only the provider's network goes in; the rules are not strict.
hv_call '{"op":"disconnect"}' >/dev/null
kill "$HV_CLIENT_PID" 2>/dev/null
split=$(jq -c '.allowedIps = ["10.8.0.0/24"]' <<<"$request")
hv_connect "$split" || hv_finish
hv_check_eq "split tunnel: the outside is reached directly" "$(peer_seen TCP4:203.0.113.2:7000)" 192.168.50.2
hv_check "split tunnel: the provider's network through the tunnel" hv_in cli ping -c1 -W2 10.8.0.1
hv_check_not "split tunnel: no block rules" bash -c "ip netns exec $(hv_ns cli) nft list table inet halvex | grep -q drop"
hv_finish
