#!/usr/bin/env bash
# Builds halvex and the minimal Qt Quick window, then compares their start to the first
# drawn frame and their resident memory, in one run (see app_start.py).
#   bench/app_start.sh            # BENCH_RUNS=7 by default
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build build/linux --target halvex bench-minimal-window >/dev/null
exec python3 bench/app_start.py build/linux
