#!/usr/bin/env bash
# Installs what is missing, builds, and starts Halvex on this machine.
# For now this starts the manager service in the foreground with its data and
# control socket under build/linux/run, so nothing of the system is touched.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux

run_dir="$PWD/build/linux/run"
mkdir -p "$run_dir"
export HALVEX_DATA_DIR="$run_dir/data"
export HALVEX_PIPE="$run_dir/service.sock"
echo "Manager service: data in $HALVEX_DATA_DIR, control socket $HALVEX_PIPE"
echo "Try: HALVEX_PIPE=$HALVEX_PIPE build/linux/bin/halvex-service call '{\"op\":\"hello\"}'"
exec build/linux/bin/halvex-service service
