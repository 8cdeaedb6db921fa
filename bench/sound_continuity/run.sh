#!/usr/bin/env bash
# Holes and jumps in the recorded PC sound: the sound server's own sine generator plays a steady
# 1 kHz tone into the private null sink (no player that could underrun), a parec of the sink's
# monitor runs beside each recording as the reference, and our engine records the animated
# 1920x1080 screen with that sound, MP4 and WebM, then ffmpeg (x11grab + pulse, the same codecs)
# in the same run. Each track is decoded to 48 kHz (as long as its stream says it lasts) and
# checked by tone_check: holes (10 ms or more of near-silence) and jumps (a phase step of more
# than 20 degrees between 1 ms windows) from 0.1 s after the sound starts.
#
#   bash bench/sound_continuity/run.sh [options]
#     --build DIR     the build tree (default: build)
#     --engine DIR    the build tree whose record_bench records (default: the --build one), to
#                     measure another version of the engine with the same tools
#     --seconds N     length of each recording (default 20)
#     --runs N        recordings of each format and side (default 4)
#     --formats LIST  mp4,webm (default both)
#     --cores N       limit both recorders to N cores, the last N of the machine (default 2; 0:
#                     no limit)
#     --busy N        N processes spinning on those cores all along (default 0)
#     --no-ffmpeg     our engine only
#     --delivery      first, how the server delivers the tone to a capture polled every 33 ms
#                     on those cores (sound_delivery, 10 s)
#
# One line per recording: holes, jumps, and the end of the sound track against the end of the
# video (ms, positive: the sound is longer). A benchmark, not a test: run it on a quiet machine
# (or deliberately loaded with --busy) under the machine lock.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build engine= seconds=20 runs=4 formats=mp4,webm cores=2 busy=0 ffmpeg=1 delivery=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --engine) engine=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --formats) formats=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --no-ffmpeg) ffmpeg=0; shift ;;
    --delivery) delivery=1; shift ;;
    *) sed -n '2,27p' "$0"; exit 2 ;;
  esac
done
bin=$build/bench
recorder=${engine:-$build}/bench/record/record_bench
source "$top/scripts/lib/servers.sh"
source "$top/bench/small_machine.sh"
out=$(mktemp -d)
spinners=()
trap 'kill "${animator:-}" "${reference:-}" "${spinners[@]}" 2>/dev/null || true; stop_servers; [ -n "${KEEP:-}" ] || rm -rf "$out"' EXIT

export DISPLAY; DISPLAY=$(start_xvfb 1920x1080x24)
export PULSE_SERVER; PULSE_SERVER=$(start_pulseaudio)
pactl load-module module-sine sink=pelmora_test frequency=1000 >/dev/null
"$bin/record/bench_animate" &
animator=$!
small_machine "$cores" "$busy" "$bin/record/cpu_count_shim.so"
sleep 2

if [ "$delivery" = 1 ]; then
  echo "== delivery to a capture polled every 33 ms"
  "${limit[@]}" "$bin/sound_continuity/sound_delivery" 10
fi

# The file's sound track decoded to 16-bit stereo at 48 kHz, as long as the file says it lasts: a
# decoder puts out the whole last AAC frame, the encoder's padding after the track's end included.
decode() {
  local length
  length=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$1")
  [[ $length =~ ^[0-9.]+$ ]] || length=
  ffmpeg -v error -i "$1" -map 0:a:0 ${length:+-t "$length"} -f s16le -ac 2 -ar 48000 -
}

check() { decode "$1" | "$bin/sound_continuity/tone_check"; }

# Milliseconds from the end of the last video packet to the end of the decoded sound.
length_gap() {
  local file=$1 video_end audio_start audio_samples
  video_end=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time \
    -of csv=p=0 "$file" | awk -F, '$1 != "N/A" { e = $1 + ($2 == "N/A" ? 1 / 30 : $2); if (e > m) m = e } END { print m }')
  audio_start=$(ffprobe -v error -select_streams a:0 -read_intervals "%+#1" \
    -show_entries frame=pts_time -of csv=p=0 "$file")
  audio_samples=$(decode "$file" | wc -c)
  awk -v v="$video_end" -v s="$audio_start" -v n="$audio_samples" \
    'BEGIN { printf "%.1f", (s + n / 4 / 48000 - v) * 1000 }'
}

for run in $(seq 1 "$runs"); do
  for format in ${formats//,/ }; do
    parec -d pelmora_test.monitor --format=s16le --rate=48000 --channels=2 --raw "$out/reference.raw" &
    reference=$!
    "${limit[@]}" "$recorder" whole "$format" "$seconds" "$out/ours.$format" sound \
      >"$out/ours.log"
    kill "$reference"; wait "$reference" 2>/dev/null || true
    skipped=$(sed -n 's/.*skipped=\([0-9]*\).*/\1/p' "$out/ours.log")
    echo "$format run $run ours: $(check "$out/ours.$format") skipped=$skipped sound_minus_video_ms=$(length_gap "$out/ours.$format")"
    echo "$format run $run reference: $("$bin/sound_continuity/tone_check" "$out/reference.raw")"
    [ "$ffmpeg" = 1 ] || continue
    if [ "$format" = mp4 ]; then
      codec=(-c:v libx264 -preset veryfast -tune zerolatency -b:v 8M -pix_fmt yuv420p -c:a aac -b:a 128k)
    else
      codec=(-c:v libvpx -deadline realtime -cpu-used 8 -threads 4 -b:v 5184k -lag-in-frames 0 -g 90 -c:a libopus)
    fi
    "${limit[@]}" "$bin/record/record_bench" exec "$seconds" ffmpeg -v error -y \
      -f x11grab -draw_mouse 0 -framerate 30 -video_size 1920x1080 -i "$DISPLAY+0,0" \
      -f pulse -i pelmora_test.monitor "${codec[@]}" "$out/ffmpeg.$format" >/dev/null
    echo "$format run $run ffmpeg: $(check "$out/ffmpeg.$format") sound_minus_video_ms=$(length_gap "$out/ffmpeg.$format")"
  done
done
