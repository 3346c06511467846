#!/usr/bin/env bash
# Scripts of a tunnel configuration, which run only where the administrator allows them
# (DangerousScriptExecution in /etc/halvex/settings): a PostUp that leaves a process in the
# background neither holds up the tunnel's start nor, holding one of the service's
# descriptors, keeps the kill switch alive once the tunnel has stopped.
set -u
HV_BIN=${HALVEX_BIN_DIR:?the folder of halvex-service and demo-provider}
. "$(dirname "$0")/lib/netns.sh"
. "$(dirname "$0")/lib/checks.sh"
hv_e2e_world
export HALVEX_DATA_DIR="$HV_DIR/data"
mkdir -p -m 700 "$HALVEX_DATA_DIR"

# The administrator's setting for the client namespace alone: `ip netns exec` mounts
# /etc/netns/<namespace>/halvex over /etc/halvex, which has to exist for that.
if [ ! -d /etc/halvex ]; then
  mkdir /etc/halvex
  hv_on_exit rmdir /etc/halvex
fi
mkdir -p "/etc/netns/$(hv_ns cli)/halvex"
echo "DangerousScriptExecution = 1" >"/etc/netns/$(hv_ns cli)/halvex/settings"

# A tunnel configuration as an administrator writes one, with its own key.
key=$(wg genkey)
request=$(hv_connect_request "$HV_BIN" "$(wg pubkey <<<"$key")") || { hv_fail "the provider hands out a tunnel"; hv_finish; }
mkdir -m 700 "$HV_DIR/tunnel"
(umask 077 && jq -r --arg key "$key" '"[Interface]",
  "PrivateKey = \($key)", "Address = \(.address)", "DNS = \(.dns | join(", "))",
  "PostUp = sleep 300 >/dev/null 2>&1 &",
  "[Peer]", "PublicKey = \(.peerPublicKey)", "Endpoint = \(.endpoint)",
  "AllowedIPs = \(.allowedIps | join(", "))"' <<<"$request" >"$HV_DIR/tunnel/Halvex.conf")

hv_bg cli "$HV_DIR/tunnel.log" "$HV_BIN/halvex-service" tunnel "$HV_DIR/tunnel/Halvex.conf"
tunnel_pid=$HV_LAST_PID
# The background process outlives its script by minutes: start-up must not wait for it.
hv_wait_for "the tunnel carries traffic (start-up did not wait for the script's background process)" 20 \
  hv_in cli ping -c1 -W1 10.8.0.1
hv_wait_for "the PostUp script ran and left its background process" 10 hv_pid_of cli "^sleep 300"
hv_check "the kill switch is up" hv_in cli nft list table inet halvex

kill -TERM "$tunnel_pid"
hv_wait_for "the tunnel service ends" 10 bash -c "! kill -0 $tunnel_pid"
hv_check "the script's background process still runs" hv_pid_of cli '^sleep 300'
hv_check_not "the kill switch went with the tunnel" hv_in cli nft list table inet halvex
hv_check_not "no tunnel interface" hv_in cli ip link show Halvex
hv_check "traffic flows outside again" hv_in cli ping -c1 -W2 203.0.113.2
hv_finish
