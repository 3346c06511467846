#!/usr/bin/env bash
# Installs what is missing, builds everything for Linux and runs every test.
#   ./test.sh                 all tests
#   ./test.sh -R pipe         only tests whose name matches "pipe" (any ctest option)
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux "$@"
