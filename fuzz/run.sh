#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`, clang) and runs each one, bounded.
#   fuzz/run.sh                    a smoke: every target, 20,000 runs each
#   fuzz/run.sh --runs N           every target, N runs each
#   fuzz/run.sh --time SECONDS     every target, for SECONDS each
#   fuzz/run.sh --time 1800 pipe_request tunnel_conf    only these targets
#   fuzz/run.sh --runs 10000000 --time 1800          whichever limit comes first
# The saved corpus (fuzz/corpus/<target>) is only read; new inputs go to
# build/fuzz/corpus/<target>, crashes to build/fuzz/artifacts/<target>/. A crash found is
# kept by copying its file into fuzz/corpus/<target>/, where every ordinary test run
# replays it. Exits non-zero when any target fails.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=()
targets=()
while (($#)); do
  case "$1" in
    --runs) limit+=(-runs="$2"); shift 2 ;;
    --time) limit+=(-max_total_time="$2"); shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#limit[@]})) || limit=(-runs=20000)
if ((${#targets[@]} == 0)); then
  targets=($(ls fuzz/corpus))
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

failed=()
for target in "${targets[@]}"; do
  work="build/fuzz/corpus/$target"
  artifacts="build/fuzz/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  options=("${limit[@]}" -artifact_prefix="$artifacts" -print_final_stats=1 -detect_leaks=1)
  [ -f "fuzz/dict/$target.dict" ] && options+=(-dict="fuzz/dict/$target.dict")
  log="build/fuzz/$target.log"
  if "build/fuzz/fuzz/fuzz_$target" "${options[@]}" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $target: ok, $runs runs"
  else
    echo "fuzz $target: FAILED, see $log and $artifacts"
    failed+=("$target")
  fi
done
((${#failed[@]} == 0)) || { echo "failed: ${failed[*]}"; exit 1; }
