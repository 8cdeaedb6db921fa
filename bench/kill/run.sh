#!/usr/bin/env bash
# Kills real recordings (record_screen on an animated 1920x1080 X screen, a 1280x720 rectangle,
# with sound) with SIGKILL at random moments, alternating MP4 and WebM, and measures how much
# of each file still plays: the end of its last decoded video frame against the frames the
# recorder had reported written when it died.
#
#   bash bench/kill/run.sh [options]
#     --build DIR     the build tree holding bench/kill and bench/record (default: build)
#     --kills N       recordings to kill (default 50)
#     --longest S     kill moments are drawn uniformly from 0.5 s to S s (default 15)
#     --seed N        random seed (default 1)
#     --finish S      instead, let S-second recordings finish and time the stop (last frame
#                     to the finished file), the finished file's probe and a seek to its middle
#     --trace-sync    with --finish: also trace the recorder's fdatasync calls (strace) and print
#                     how long they took, the share of the stop spent putting the file on disk
#     --formats LIST  which formats, comma-separated (default mp4,webm); kills take them in turn
#     --whole         record the whole 1920x1080 monitor instead of the rectangle
#     --cores N       limit the recorder to N cores (the last N of the machine), with the
#                     processor count it sees following that limit, as on an N-core machine
#     --busy N        with --cores: N processes spinning on those same cores all along
#     --end-x S       instead of killing the recorder, end its X server S seconds in (a fresh
#                     server for each recording) and measure what the file kept
#
# One line per recording, then per format: recordings, lost (nothing plays although a second or
# more was recorded), seconds recorded, seconds playable, and how far the length that ffprobe and
# GStreamer's discoverer claim for a killed file lies from what it plays at worst. A
# measurement, not a test.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build kills=50 longest=15 seed=1 finish=0 formats=mp4,webm whole= cores=0 busy=0 end_x=
trace_sync=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --kills) kills=$2; shift 2 ;;
    --longest) longest=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --finish) finish=$2; shift 2 ;;
    --formats) formats=$2; shift 2 ;;
    --whole) whole=whole; shift ;;
    --cores) cores=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --end-x) end_x=$2; shift 2 ;;
    --trace-sync) trace_sync=1; shift ;;
    *) sed -n '2,27p' "$0"; exit 2 ;;
  esac
done
recorder=$build/bench/kill/kill_record
source "$top/scripts/lib/servers.sh"
source "$top/bench/small_machine.sh"
out=$(mktemp -d)
spinners=()
trap 'kill "${animator:-}" "${spinners[@]}" 2>/dev/null || true; stop_servers; [ -n "${KEEP:-}" ] || rm -rf "$out"' EXIT

small_machine "$cores" "$busy" "$build/bench/record/cpu_count_shim.so"

export PULSE_SERVER; PULSE_SERVER=$(start_pulseaudio)
# A fresh X server with the animated screen on it; its pid in xserver.
new_screen() {
  [ -z "${animator:-}" ] || { kill "$animator" 2>/dev/null || true; wait "$animator" 2>/dev/null || true; }
  DISPLAY=$(start_xvfb 1920x1080x24)
  export DISPLAY
  xserver=$(awk '$1 == "pid" { pid = $2 } END { print pid }' "$server_registry")
  "$build/bench/record/bench_animate" --flash 3 2>/dev/null &
  animator=$!
  sleep 2
}
new_screen

# Seconds of video that decode from the start: the end of the last decoded frame.
playable() {
  ffprobe -v quiet -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$1" 2>/dev/null |
    awk 'NF && $1 != "N/A" { last = $1 } END { printf "%.3f\n", last == "" ? 0 : last + 1 / 30 }'
}

# The length the file claims: ffprobe's, and GStreamer's discoverer's (what GStreamer players
# show); -1 without one.
claimed_ffprobe() {
  ffprobe -v quiet -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null |
    awk '$1 != "N/A" && NF { d = $1 } END { printf "%.3f\n", d == "" ? -1 : d }'
}
claimed_gst() {
  gst-discoverer-1.0 "$1" 2>/dev/null |
    awk -F': ' '/^ *Duration: / { split($2, t, ":"); d = t[1] * 3600 + t[2] * 60 + t[3] }
                END { printf "%.3f\n", d == "" ? -1 : d }'
}

if [ "$finish" -gt 0 ]; then
  for format in ${formats//,/ }; do
    file=$out/finished.$format
    tracer=()
    [ -z "$trace_sync" ] || tracer=(strace -f --seccomp-bpf -e trace=fdatasync,fsync -T -o "$out/sync")
    "${limit[@]}" "${tracer[@]}" "$recorder" "$format" "$file" "$finish" sound $whole >"$out/log" || true
    sync_s=
    [ -z "$trace_sync" ] || sync_s=" sync_s=$(awk -F'<' '/sync\(/ { sum += $NF } END { printf "%.3f", sum }' "$out/sync")"
    stop=$(awk '/^result/ { printf "%.3f", $4 / 1000 }' "$out/log")
    start=$(date +%s.%N); duration=$(ffprobe -v quiet -show_entries format=duration -of csv=p=0 "$file")
    probe=$(echo "$(date +%s.%N) - $start" | bc)
    # A seek to the middle against one to the first second: an index makes them cost the same.
    seek() {
      local start; start=$(date +%s.%N)
      ffmpeg -v quiet -ss "$1" -i "$file" -map 0:v:0 -frames:v 1 -f null - || true
      echo "$(date +%s.%N) - $start" | bc
    }
    printf '%s size_mb=%.1f stop_s=%.3f%s duration=%s probe_s=%.3f seek_middle_s=%.3f seek_1s_s=%.3f\n' \
      "$format" "$(echo "$(stat -c %s "$file") / 1048576" | bc -l)" "$stop" "$sync_s" "$duration" "$probe" \
      "$(seek $((finish / 2)))" "$(seek 1)"
  done
  exit 0
fi

printf 'format kill_at_s recorded_s playable_s ffprobe_s gst_s\n'
read -r -a format_list <<<"${formats//,/ }"
# Seeded inside the pipeline's subshell: bash seeds a subshell's RANDOM afresh.
{ RANDOM=$seed; for i in $(seq 1 "$kills"); do
  format=${format_list[$(((i - 1) % ${#format_list[@]}))]}
  file=$out/killed-$i.$format
  if [ -n "$end_x" ]; then
    [ "$i" -eq 1 ] || new_screen
    at=$end_x
  else
    at=$(awk -v r=$RANDOM -v longest="$longest" 'BEGIN { printf "%.2f", 0.5 + (longest - 0.5) * r / 32767 }')
  fi
  "${limit[@]}" "$recorder" "$format" "$file" 600 sound $whole >"$out/log-$i" 2>/dev/null &
  pid=$!
  sleep "$at"
  if [ -n "$end_x" ]; then
    kill "$xserver"
    # The recorder ends on its own once its display is gone.
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  frames=$(grep '^frames ' "$out/log-$i" | tail -n1 | cut -d' ' -f2 || true)
  recorded=$(awk -v f="${frames:-0}" 'BEGIN { printf "%.3f", f / 30 }')
  printf '%s %s %s %s %s %s\n' "$format" "$at" "$recorded" "$(playable "$file")" \
    "$(claimed_ffprobe "$file")" "$(claimed_gst "$file")"
  rm -f "$file"
done; } | tee "$out/results"
awk '{
       n[$1]++; rec[$1] += $3; play[$1] += $4
       if ($3 >= 1 && $4 == 0) lost[$1]++
       short = $3 - $4; if (short > worst[$1]) worst[$1] = short
       for (i = 5; i <= 6; ++i) {
         off = $i - $4; if (off < 0) off = -off
         if (off > claim[$1, i]) claim[$1, i] = off
       }
     }
     END {
       for (f in n)
         printf "%s: recordings=%d lost=%d recorded_s=%.1f playable_s=%.1f (%.1f%%) worst_shortfall_s=%.2f worst_claim_off_s ffprobe=%.2f gst=%.2f\n",
           f, n[f], lost[f] + 0, rec[f], play[f], rec[f] ? 100 * play[f] / rec[f] : 0, worst[f],
           claim[f, 5], claim[f, 6]
     }' "$out/results"
