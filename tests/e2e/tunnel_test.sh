#!/usr/bin/env bash
# A real tunnel: connect with the configuration the provider hands out, every thread of the
# tunnel service without its dropped capabilities, handshake, ping, DNS and a web page
# through the tunnel, counters in stats; disconnect leaves nothing.
set -u
HV_BIN=${HALVEX_BIN_DIR:?the folder of halvex-service and demo-provider}
. "$(dirname "$0")/lib/netns.sh"
. "$(dirname "$0")/lib/checks.sh"
hv_e2e_setup

request=$(hv_connect_request "$HV_BIN") || { hv_fail "the provider hands out a tunnel"; hv_finish; }
hv_connect "$request" || hv_finish

# The privilege drop reached the whole tunnel service, not only the thread that asked.
caps=$(hv_tunnel_threads_dropped)
hv_check "every thread of the tunnel service keeps CAP_NET_ADMIN alone ($(tr '\n' ' ' <<<"$caps"))" \
  hv_tunnel_threads_dropped
hv_check "the tunnel service has more than one thread" test "$(grep -o '^[0-9]* threads' <<<"$caps" | cut -d' ' -f1)" -gt 1

hv_check "ping to the server's tunnel address" hv_in cli ping -c1 -W2 10.8.0.1
hv_check_eq "a name resolves through the tunnel's DNS server" \
  "$(hv_in cli getent hosts web.halvex.test | awk '{print $1}')" 10.8.0.1
hv_check_eq "the web page behind the tunnel" \
  "$(hv_in cli curl -s --max-time 5 http://web.halvex.test/)" "Hello from inside the tunnel"
stats=$(hv_stats)
hv_check "stats counts bytes both ways" jq -e '.rx > 0 and .tx > 0 and .handshakeMs > 0' <<<"$stats"

hv_check_eq "disconnect" "$(hv_call '{"op":"disconnect"}')" '{"ok":true}'
hv_check_eq "stats after disconnect" "$(hv_stats)" '{"ok":true,"up":false}'
hv_check_clean "after disconnect"
hv_finish
