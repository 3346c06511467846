#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run
# (with --wine: only what the Windows smoke test under Wine needs).
# Only what is missing is installed, so a second run costs a second.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # tests
  libgtest-dev libgmock-dev
  # fuzz targets and sanitizers (clang with libFuzzer)
  clang libclang-rt-14-dev
  # Qt 6 and the app library's helpers
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev
  qt6-qpa-plugins qt6-l10n-tools libgl-dev libxkbcommon-dev
  qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtquick-shapes qml6-module-qtqml-workerscript qml6-module-qttest
  qcoro-qt6-dev qtkeychain-qt6-dev
  # service: JSON, crypto, firewall
  nlohmann-json3-dev libssl-dev libnftables-dev libmnl-dev libnftnl-dev libicu-dev
  # demo provider
  libcpp-httplib-dev
  # real tunnel and system tests
  wireguard-go wireguard-tools iproute2 nftables procps
  # the end-to-end world: echo and web page, DNS servers, probes, provider requests
  socat dnsmasq-base iputils-ping curl jq
  # Windows cross build
  g++-mingw-w64-x86-64-posix
  # headless UI, with a tray host for the demo's screenshots
  xvfb xauth x11-utils imagemagick fonts-dejavu-core fonts-noto-core trayer xdotool matchbox-window-manager
  # the tour reads the problem report the app copied
  xclip
  # notification tests: a private session bus, and a notification daemon for the tunnel-lost tour
  dbus-daemon dunst
  # the Debian package: its dependencies, its checks, the helpers its scripts call
  dpkg-dev lintian desktop-file-utils appstream init-system-helpers passwd
)

# --wine: only Wine and NSIS, for the Windows tests (tests/windows/) and the setup program; kept out
# of the main list because it pulls in many packages.
if [ "${1:-}" = "--wine" ]; then PACKAGES=(wine64 wireguard-tools nsis); fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
