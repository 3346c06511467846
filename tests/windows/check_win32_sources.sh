#!/usr/bin/env bash
# Every Windows-only source of the app library and the host is compiled by the Windows
# build: each *_win32.cpp under app/ and host/ must appear in its compile commands.
#   tests/windows/check_win32_sources.sh [BUILD_DIR]     (default: build/windows)
set -euo pipefail
cd "$(dirname "$0")/../.."
commands=${1:-build/windows}/compile_commands.json
[ -f "$commands" ] || { echo "no $commands: configure the windows preset first"; exit 1; }
missing=0 total=0
while IFS= read -r source; do
  total=$((total + 1))
  if ! grep -q -F "\"file\": \"$PWD/$source\"" "$commands"; then
    echo "not compiled for Windows: $source"
    missing=$((missing + 1))
  fi
done < <(find app host -name '*_win32.cpp' | sort)
echo "Windows sources of app/ and host/: $((total - missing)) of $total compiled"
[ "$missing" = 0 ]
