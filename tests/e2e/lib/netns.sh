# A private world of network namespaces for end-to-end runs of Halvex, to be sourced by
# the end-to-end tests and by ./run.sh. Everything it makes carries a name unique to this
# process and goes away when the process ends, also after a failure (EXIT/INT/TERM trap).
#
#   . tests/e2e/lib/netns.sh
#   hv_world_up              # namespaces, links, addresses, routes
#   hv_server_up BIN_DIR     # WireGuard peer, DNS, web page and provider API in "srv"
#   hv_manager_up BIN_DIR    # the manager service in "cli", data and socket in $HV_DIR
#   hv_in cli ping -c1 10.8.0.1
#
# The world (addresses on documentation ranges, which exist only in here):
#
#   cli ── eth0 192.168.50.2/24, fd50::2/64 ─── rtr ─── 198.51.100.0/24 ─── srv (198.51.100.2)
#    │                                            └──── 203.0.113.0/24, 2001:db8:3::/64 ─── out (.2)
#    └── lan0 192.168.60.2/24 ─── lan (192.168.60.3): a neighbour on the local network
#
# rtr stands for the user's router and the internet behind it; out for any host out there
# (it echoes the address it sees, on TCP and UDP port 7000, and answers DNS); srv is the
# VPN provider: its WireGuard peer (10.8.0.1/24 in the tunnel, UDP 51820), a DNS server on
# 10.8.0.1 that knows web.halvex.test, a web page on http://10.8.0.1/ — both only reachable
# through the tunnel — and the demo provider API on http://198.51.100.2:8787/api. Tunnel
# traffic leaves srv without address translation, so "out" sees the tunnel address.
#
# Needs root, iproute2, wireguard-go, wireguard-tools, socat, dnsmasq, curl and jq.

HV_ID="hv$$"
HV_DIR=""
HV_PIDS=()
HV_NAMESPACES=(cli rtr srv out lan)
HV_ON_EXIT=()

# A command run once the world goes down (after the namespaces): hv_on_exit COMMAND...
hv_on_exit() { HV_ON_EXIT+=("$(printf '%q ' "$@")"); }

hv_ns() { echo "${HV_ID}-$1"; }
hv_in() { local role=$1; shift; ip netns exec "$(hv_ns "$role")" "$@"; }

# Runs a command in the background in a namespace; its pid is remembered for clean-up.
# hv_bg ROLE LOG COMMAND...
hv_bg() {
  local role=$1 log=$2; shift 2
  ip netns exec "$(hv_ns "$role")" "$@" >"$log" 2>&1 &
  HV_PIDS+=("$!")
  HV_LAST_PID=$!
}

hv_world_down() {
  local pid ns
  for pid in "${HV_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${HV_PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  HV_PIDS=()
  for ns in "${HV_NAMESPACES[@]}"; do
    # Anything still running in there (a tunnel's helpers) goes with it.
    for pid in $(ip netns pids "$(hv_ns "$ns")" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$(hv_ns "$ns")" 2>/dev/null
    rm -rf "/etc/netns/$(hv_ns "$ns")"
  done
  ip link del "${HV_ID}p" 2>/dev/null
  local command
  for command in "${HV_ON_EXIT[@]}"; do eval "$command" >/dev/null 2>&1; done
  HV_ON_EXIT=()
  [ -n "$HV_DIR" ] && rm -rf "$HV_DIR"
  HV_DIR=""
}

hv_require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: end-to-end tests need root (as CI has) to make network namespaces"
    exit 77
  fi
  local tool
  for tool in ip wireguard-go wg socat dnsmasq curl jq; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"; exit 77; }
  done
}

# A veth link between two namespaces: hv_link ROLE_A IF_A ROLE_B IF_B
hv_link() {
  ip link add "${HV_ID}x" type veth peer name "${HV_ID}y"
  ip link set "${HV_ID}x" netns "$(hv_ns "$1")"
  ip link set "${HV_ID}y" netns "$(hv_ns "$3")"
  hv_in "$1" ip link set "${HV_ID}x" name "$2"
  hv_in "$3" ip link set "${HV_ID}y" name "$4"
  hv_in "$1" ip link set "$2" up
  hv_in "$3" ip link set "$4" up
}

hv_world_up() {
  HV_DIR=$(mktemp -d "/tmp/halvex-e2e-$$-XXXX")
  chmod 755 "$HV_DIR"
  trap hv_world_down EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  local ns
  for ns in "${HV_NAMESPACES[@]}"; do
    ip netns add "$(hv_ns "$ns")"
    hv_in "$ns" ip link set lo up
    # `ip netns exec` puts this file over /etc/resolv.conf inside the namespace.
    mkdir -p "/etc/netns/$(hv_ns "$ns")"
    echo "nameserver 203.0.113.2" >"/etc/netns/$(hv_ns "$ns")/resolv.conf"
  done
  hv_link cli eth0 rtr eth-cli
  hv_link rtr eth-srv srv eth0
  hv_link rtr eth-out out eth0
  hv_link cli lan0 lan eth0

  hv_in cli ip address add 192.168.50.2/24 dev eth0
  hv_in cli ip address add fd50::2/64 dev eth0 nodad
  hv_in cli ip route add default via 192.168.50.1
  hv_in cli ip -6 route add default via fd50::1
  hv_in cli ip address add 192.168.60.2/24 dev lan0
  hv_in lan ip address add 192.168.60.3/24 dev eth0

  hv_in rtr ip address add 192.168.50.1/24 dev eth-cli
  hv_in rtr ip address add fd50::1/64 dev eth-cli nodad
  hv_in rtr ip address add 198.51.100.1/24 dev eth-srv
  hv_in rtr ip address add 203.0.113.1/24 dev eth-out
  hv_in rtr ip address add 2001:db8:3::1/64 dev eth-out nodad
  hv_in rtr ip route add 10.8.0.0/24 via 198.51.100.2
  hv_in rtr sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1

  hv_in srv ip address add 198.51.100.2/24 dev eth0
  hv_in srv ip route add default via 198.51.100.1
  hv_in srv sysctl -qw net.ipv4.ip_forward=1

  hv_in out ip address add 203.0.113.2/24 dev eth0
  hv_in out ip address add 2001:db8:3::2/64 dev eth0 nodad
  hv_in out ip route add default via 203.0.113.1
  hv_in out ip -6 route add default via 2001:db8:3::1

  # "out": who is asking, on TCP and UDP 7000 (IPv4 and IPv6), and a DNS server.
  local echo='echo "$SOCAT_PEERADDR"'
  hv_bg out "$HV_DIR/out-tcp4.log" socat TCP4-LISTEN:7000,fork,reuseaddr SYSTEM:"$echo"
  hv_bg out "$HV_DIR/out-udp4.log" socat UDP4-RECVFROM:7000,fork SYSTEM:"$echo"
  hv_bg out "$HV_DIR/out-tcp6.log" socat TCP6-LISTEN:7000,ipv6only=1,fork,reuseaddr SYSTEM:"$echo"
  hv_bg out "$HV_DIR/out-dns.log" dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces \
    --listen-address=203.0.113.2 --address=/web.halvex.test/203.0.113.66 --pid-file="$HV_DIR/out-dns.pid"
  # "lan": a resolver on the local network, and an echo.
  hv_bg lan "$HV_DIR/lan-dns.log" dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces \
    --listen-address=192.168.60.3 --address=/web.halvex.test/192.168.60.66 --pid-file="$HV_DIR/lan-dns.pid"
  hv_bg lan "$HV_DIR/lan-tcp.log" socat TCP4-LISTEN:7000,fork,reuseaddr SYSTEM:"$echo"
}

# The VPN provider in "srv". Sets HV_API (the API base URL) and HV_SERVER_KEY.
hv_server_up() {
  local bin=$1 wgif="${HV_ID}p"
  (umask 077 && wg genkey >"$HV_DIR/server.key")
  HV_SERVER_KEY=$(wg pubkey <"$HV_DIR/server.key")
  # The server's own wireguard-go; its unique name keeps its control socket apart.
  hv_bg srv "$HV_DIR/server-wg.log" env WG_PROCESS_FOREGROUND=1 wireguard-go -f "$wgif"
  for _ in $(seq 100); do hv_in srv ip link show "$wgif" >/dev/null 2>&1 && break; sleep 0.05; done
  for _ in $(seq 100); do hv_in srv wg show "$wgif" >/dev/null 2>&1 && break; sleep 0.05; done
  hv_in srv wg set "$wgif" listen-port 51820 private-key "$HV_DIR/server.key"
  hv_in srv ip address add 10.8.0.1/24 dev "$wgif"
  hv_in srv ip link set "$wgif" up

  hv_bg srv "$HV_DIR/srv-dns.log" dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces \
    --listen-address=10.8.0.1 --address=/web.halvex.test/10.8.0.1 --pid-file="$HV_DIR/srv-dns.pid"
  # The page is sent once the request has been read, so closing never resets the connection.
  cat >"$HV_DIR/page.sh" <<'PAGE'
while IFS= read -r line; do case "$line" in "$(printf '\r')" | "") break ;; esac; done
printf 'HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nHello from inside the tunnel\n'
PAGE
  hv_bg srv "$HV_DIR/srv-web.log" socat TCP4-LISTEN:80,bind=10.8.0.1,fork,reuseaddr SYSTEM:"sh $HV_DIR/page.sh"

  "$bin/demo-provider" --print-default-data |
    jq --arg key "$HV_SERVER_KEY" '.tunnel += {network: "10.8.0.0/24", dns: ["10.8.0.1"], peer_public_key: $key}' \
      >"$HV_DIR/provider.json"
  hv_bg srv "$HV_DIR/provider.log" "$bin/demo-provider" --host 198.51.100.2 --port 8787 --data "$HV_DIR/provider.json" \
    --wg-interface "$wgif" --wg-endpoint 198.51.100.2:51820 --wg-public-key "$HV_SERVER_KEY"
  HV_API=http://198.51.100.2:8787/api
  for _ in $(seq 100); do hv_in cli curl -s "${HV_API%/api}/ip" -o /dev/null && return 0; sleep 0.05; done
  echo "the provider did not start:"; cat "$HV_DIR/provider.log"; return 1
}

# The manager service in "cli", with its data folder and control socket in $HV_DIR.
hv_manager_up() {
  local bin=$1
  export HALVEX_DATA_DIR="$HV_DIR/data" HALVEX_PIPE="$HV_DIR/service.sock"
  mkdir -p "$HALVEX_DATA_DIR"
  hv_bg cli "$HV_DIR/manager.log" "$bin/halvex-service" service
  HV_MANAGER_PID=$HV_LAST_PID
  for _ in $(seq 100); do [ -S "$HALVEX_PIPE" ] && return 0; sleep 0.05; done
  echo "the manager did not start:"; cat "$HV_DIR/manager.log"; return 1
}

# A tunnel for the plain tools (wg setconf), beside Halvex's: its own key, admitted at the
# server with ADDRESS; it carries the provider's network only. Writes $HV_DIR/raw.conf.
# hv_raw_tunnel_conf ADDRESS
hv_raw_tunnel_conf() {
  local pub
  (umask 077 && wg genkey >"$HV_DIR/raw.key")
  pub=$(wg pubkey <"$HV_DIR/raw.key")
  hv_in srv wg set "${HV_ID}p" peer "$pub" allowed-ips "$1/32"
  (umask 077 && cat >"$HV_DIR/raw.conf" <<CONF
[Interface]
PrivateKey = $(cat "$HV_DIR/raw.key")
[Peer]
PublicKey = $HV_SERVER_KEY
Endpoint = 198.51.100.2:51820
AllowedIPs = 10.8.0.0/24
PersistentKeepalive = 25
CONF
  )
}

# A connect request as the app would send it: sign in as demo/demo, ask the manager for the
# device key (or take KEY, another user's device key), ask the provider for a tunnel to its
# first WireGuard server. Prints the request line (JSON). hv_connect_request BIN_DIR [KEY]
hv_connect_request() {
  local bin=$1 key=${2:-} token server config
  token=$(hv_in cli curl -sf -X POST "$HV_API/auth/login" -H 'Content-Type: application/json' \
    -d '{"username":"demo","password":"demo"}' | jq -r .token) || return 1
  [ -n "$key" ] || key=$(hv_in cli "$bin/halvex-service" call '{"op":"publicKey"}' | jq -r .publicKey) || return 1
  server=$(hv_in cli curl -sf "$HV_API/vpn/servers" -H "Authorization: Bearer $token" |
    jq -r '[.servers // . | .[] | select(.wg == true and .online != false)][0].id') || return 1
  config=$(hv_in cli curl -sf -X POST "$HV_API/vpn/wg/connect" -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' \
    -d "{\"server_id\":\"$server\",\"public_key\":\"$key\",\"device_id\":\"e2e-$$\"}") || return 1
  jq -c '{op: "connect", address: .interface.address, dns: .interface.dns, mtu: .interface.mtu,
          peerPublicKey: .peer.public_key, endpoint: .peer.endpoint, allowedIps: .peer.allowed_ips,
          persistentKeepalive: .peer.persistent_keepalive}' <<<"$config"
}
