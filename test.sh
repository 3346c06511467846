#!/usr/bin/env bash
# Installs what is missing, builds everything for Linux and runs every test.
#   ./test.sh                 all tests
#   ./test.sh -R pipe         only tests whose name matches "pipe" (any ctest option)
# As root the tests other than end-to-end run without a network beyond loopback.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux

if [ "$(id -u)" -ne 0 ]; then
  ctest --preset linux "$@"
  exit
fi
# As root, every test but the end-to-end ones runs in a network namespace of its own with
# only loopback up: a test that reaches for any other address fails there instead of
# sending a packet off this machine. The end-to-end tests build their own namespaces.
status=0
unshare --net sh -c 'ip link set lo up && exec ctest --preset linux -LE e2e "$@"' sh "$@" || status=$?
ctest --preset linux -L e2e "$@" || status=$?
exit "$status"
