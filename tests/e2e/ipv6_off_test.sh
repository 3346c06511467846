#!/usr/bin/env bash
# A full tunnel on a client whose IPv6 is switched off: the tunnel configures IPv4 alone and
# stays up (it used to try IPv6, fail on the ::/0 route and stop), and the kill switch still
# blocks IPv6 when the family comes back on the client's own link.
set -u
HV_BIN=${HALVEX_BIN_DIR:?the folder of halvex-service and demo-provider}
. "$(dirname "$0")/lib/netns.sh"
. "$(dirname "$0")/lib/checks.sh"
hv_e2e_setup

# "all" reaches every interface there is and, with it, "default", which new ones (the
# tunnel's) take.
hv_in cli sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1

request=$(hv_connect_request "$HV_BIN") || { hv_fail "the provider hands out a tunnel"; hv_finish; }
hv_connect "$request" || hv_finish
hv_check_eq "the tunnel interface has no IPv6" \
  "$(hv_in cli cat /proc/sys/net/ipv6/conf/Halvex/disable_ipv6)" 1

ring_log() { HALVEX_DATA_DIR=$HALVEX_DATA_DIR "$HV_BIN/halvex-service" log 2>/dev/null; }
# The old fault took three attempts a second apart to end the tunnel: give it that long.
sleep 4
hv_check "the tunnel is still up" hv_handshake_seen
hv_check "ping to the server's tunnel address" hv_in cli ping -c1 -W2 10.8.0.1
hv_check_eq "the web page behind the tunnel" \
  "$(hv_in cli curl -s --max-time 5 http://web.halvex.test/)" "Hello from inside the tunnel"
hv_check "IPv4 was configured" grep -q "Setting device v4 addresses" <<<"$(ring_log)"
hv_check_not "IPv6 was never configured" grep -q "Setting device v6 addresses" <<<"$(ring_log)"

# IPv6 back on the user's link while the tunnel runs: it must not leave outside the tunnel.
hv_in cli sysctl -qw net.ipv6.conf.eth0.disable_ipv6=0
hv_in cli ip address add fd50::2/64 dev eth0 nodad
hv_in cli ip -6 route add default via fd50::1
hv_check "the router answers on the local link" hv_in cli ping -6 -c1 -W2 fd50::1
hv_check_not "IPv6 to a host outside is blocked" hv_in cli ping -6 -c1 -W2 2001:db8:3::2
hv_check_not "TCP over IPv6 to a host outside is blocked" \
  hv_in cli socat -T2 - TCP6:[2001:db8:3::2]:7000,connect-timeout=2

hv_check_eq "disconnect" "$(hv_call '{"op":"disconnect"}')" '{"ok":true}'
hv_check_clean "after disconnect"
hv_finish
