#!/usr/bin/env bash
# Records 10 s of an animated 1920x1080 X screen with our engine and with ffmpeg's X11 grabber
# (same codec settings), whole monitor and a 1280x720 rectangle, MP4 and WebM; then 60 s of the
# whole monitor to watch memory. Usage: bash bench/record/run.sh [build-dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
bin=$build/bench/record
source "$top/scripts/lib/servers.sh"
out=$(mktemp -d)
trap 'kill "${animator:-}" 2>/dev/null || true; stop_servers; rm -rf "$out"' EXIT

start_xvfb 1920x1080x24 >"$out/display"
export DISPLAY; DISPLAY=$(cat "$out/display")
"$bin/bench_animate" &
animator=$!
sleep 1

frames() { ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }

for source in whole rect; do
  if [ "$source" = whole ]; then size=1920x1080; at=+0,0; kbps=5184; else size=1280x720; at=+320,180; kbps=2304; fi
  for format in mp4 webm; do
    echo "== $source $format: pelmora"
    "$bin/record_bench" "$source" "$format" 10 "$out/ours.$format"
    echo "   frames in file: $(frames "$out/ours.$format")"
    if [ "$format" = mp4 ]; then
      codec=(-c:v libx264 -preset veryfast -tune zerolatency -b:v 8M -pix_fmt yuv420p)
    else
      codec=(-c:v libvpx -deadline realtime -cpu-used 8 -threads 4 -b:v ${kbps}k -lag-in-frames 0 -g 90)
    fi
    echo "== $source $format: ffmpeg x11grab"
    "$bin/record_bench" exec ffmpeg -v error -y -f x11grab -draw_mouse 0 -framerate 30 \
      -video_size "$size" -i "$DISPLAY$at" -t 10 "${codec[@]}" "$out/ffmpeg.$format"
    echo "   frames in file: $(frames "$out/ffmpeg.$format")"
  done
done

echo "== memory over 60 s (whole, mp4): resident size every 5 s"
"$bin/record_bench" whole mp4 60 "$out/long.mp4"
