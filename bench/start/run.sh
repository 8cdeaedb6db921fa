#!/usr/bin/env bash
# Start latency: opens the sound capture and starts short whole-monitor recordings with sound on a
# private 1920x1080 X screen and sound server, and prints how long each took (see start_bench.cpp).
#
#   bash bench/start/run.sh [options]
#     --build DIR     the build tree holding bench/start (default: build)
#     --runs N        starts of each format (default 10)
#     --formats LIST  comma-separated, among mp4,webm (default mp4,webm)
#     --player        a player with a 2 s buffer plays a tone all along (the sink renders 2 s at
#                     a time, and a new capture gets its first packet only at the next round)
#     --busy N        N processes spinning all along, as other programs on a busy computer
#
# A measurement, not a test: quote medians, and the largest figure, with the load beside them.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build runs=10 formats=mp4,webm player= busy=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --formats) formats=$2; shift 2 ;;
    --player) player=1; shift ;;
    --busy) busy=$2; shift 2 ;;
    *) sed -n '2,15p' "$0"; exit 2 ;;
  esac
done
source "$top/scripts/lib/servers.sh"
out=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; stop_servers; rm -rf "$out"' EXIT

export DISPLAY; DISPLAY=$(start_xvfb 1920x1080x24)
export PULSE_SERVER; PULSE_SERVER=$(start_pulseaudio)
if [ -n "$player" ]; then
  ffmpeg -v error -f lavfi -i sine=frequency=1000 -f s16le -ac 2 -ar 48000 - 2>/dev/null |
    pacat --raw --format=s16le --rate=48000 --channels=2 --device=pelmora_test 2>/dev/null &
  pids+=($!)
  sleep 3  # the sink settles at the player's latency
fi
for _ in $(seq 1 "$busy"); do
  sh -c 'while :; do :; done' &
  pids+=($!)
done

echo "load average $(cut -d' ' -f1-3 /proc/loadavg), ${busy} spinning, player ${player:-none}"
for format in ${formats//,/ }; do
  echo "== $format"
  "$build/bench/start/start_bench" "$runs" "$format" "$out"
done
