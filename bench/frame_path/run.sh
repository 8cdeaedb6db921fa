#!/usr/bin/env bash
# The cost of each part of a frame's path at 1080p on an animated screen, for both formats,
# limited to 2 cores with the processor count following the limit (as bench/record/run.sh
# --cores 2). Usage: bash bench/frame_path/run.sh [build-dir] [runs]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build} runs=${2:-3}
source "$top/scripts/lib/servers.sh"
out=$(mktemp -d)
trap 'kill "${animator:-}" 2>/dev/null || true; stop_servers; rm -rf "$out"' EXIT
export DISPLAY; DISPLAY=$(start_xvfb 1920x1080x24)
"$build/bench/record/bench_animate" &
animator=$!
sleep 2
last=$(($(nproc) - 1))
for run in $(seq 1 "$runs"); do
  for format in mp4 webm; do
    echo "== run $run"
    env LD_PRELOAD="$build/bench/record/cpu_count_shim.so" taskset -c "$((last - 1))-$last" \
      "$build/bench/frame_path/frame_path_bench" "$format" 300 "$out/out.$format"
  done
done
