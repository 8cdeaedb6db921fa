#!/usr/bin/env bash
# Records an animated 1920x1080 X screen with our engine and, in the same run, with ffmpeg's X11
# grabber (same codec settings), whole monitor and a 1280x720 rectangle, MP4 and WebM.
#
#   bash bench/record/run.sh [options]
#     --build DIR     the build tree holding bench/record (default: build)
#     --seconds N     length of each recording (default 10)
#     --runs N        recordings of each kind and side (default 1)
#     --only LIST     comma-separated scenarios among whole-mp4,rect-mp4,whole-webm,rect-webm
#     --cores N       limit both recorders to N cores (the last N of the machine), with the
#                     processor count they see following that limit, as on an N-core machine;
#                     sound is recorded too, and the screen flashes with a click every 3 s so
#                     that the A/V offset of each file can be measured
#     --busy N        with --cores: N processes spinning on those same cores all along, as
#                     other programs on a busy computer
#     --size WxH      the screen's size (default 1920x1080); the rectangle scenarios need at
#                     least 1600x900
#     --memory        finish with 60 s of the whole monitor, resident size every 5 s
#
# Per recording: CPU ms per file frame (ours, ffmpeg, ratio), skipped frame indices and the
# first indices (ours), frames ffmpeg dropped and duplicated, frames in the file, stop-to-saved
# (ms from the stop to the finished file; ffmpeg is stopped with SIGINT), A/V offset (click minus
# flash, ms), peak RSS. A benchmark, not a test: quote medians against ffmpeg run in the same
# window.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build seconds=10 runs=1 only=whole-mp4,rect-mp4,whole-webm,rect-webm cores=0 memory=0 busy=0
screen=1920x1080
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --size) screen=$2; shift 2 ;;
    --memory) memory=1; shift ;;
    *) sed -n '2,23p' "$0"; exit 2 ;;
  esac
done
bin=$build/bench/record
source "$top/scripts/lib/servers.sh"
source "$top/bench/small_machine.sh"
out=$(mktemp -d)
spinners=()
trap 'kill "${animator:-}" "${spinners[@]}" 2>/dev/null || true; stop_servers; [ -n "${KEEP:-}" ] || rm -rf "$out"' EXIT

start_xvfb "${screen}x24" >"$out/display"
export DISPLAY; DISPLAY=$(cat "$out/display")

small_machine "$cores" "$busy" "$bin/cpu_count_shim.so"
sound=
if [ "$cores" -gt 0 ]; then
  export PULSE_SERVER; PULSE_SERVER=$(start_pulseaudio)
  sound=sound
  "$bin/bench_animate" --flash 3 &
else
  "$bin/bench_animate" &
fi
animator=$!
sleep 2

frames() { ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }

# Median over the flashes of (click time - flash time) in ms, both as a player would show them.
av_offset() {
  local file=$1
  ffprobe -v error -f lavfi -i "movie=$file,scale=192:108,signalstats" \
    -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0 >"$out/luma" || true
  ffprobe -v error -f lavfi -i "amovie=$file,asetnsamples=n=48:p=0,astats=metadata=1:reset=1" \
    -show_entries frame=pts_time:frame_tags=lavfi.astats.Overall.Peak_level -of csv=p=0 \
    >"$out/peaks" || true
  awk -F, '
    FNR == 1 { part++ }
    part == 1 { if ($2 > 200 && last <= 200) flash[++nf] = $1; last = $2; next }
    part == 2 { level = ($2 ~ /inf/ ? -200 : $2 + 0)
                if (level > -20 && quiet) click[++nc] = $1; quiet = (level < -30) }
    END {
      n = 0
      for (i = 1; i <= nf; i++) {
        best = 1e9
        for (j = 1; j <= nc; j++) { d = click[j] - flash[i]; if (d * d < best * best) best = d }
        if (best * best < 0.25) offsets[++n] = best * 1000
      }
      if (n == 0) { print "none"; exit }
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
        if (offsets[j] < offsets[i]) { t = offsets[i]; offsets[i] = offsets[j]; offsets[j] = t }
      printf "%.1f(n=%d)\n", offsets[int((n + 1) / 2)], n
    }' "$out/luma" "$out/peaks"
}

value() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

for run in $(seq 1 "$runs"); do
  for scenario in ${only//,/ }; do
    source=${scenario%-*} format=${scenario#*-}
    if [ "$source" = whole ]; then size=$screen; at=+0,0; else size=1280x720; at=+320,180; fi
    kbps=$(awk -v s="$size" 'BEGIN { split(s, d, "x"); k = int(d[1] * d[2] / 400)
                                     print (k < 300 ? 300 : k > 10000 ? 10000 : k) }')
    ours=$("${limit[@]}" "$bin/record_bench" "$source" "$format" "$seconds" "$out/ours.$format" $sound)
    if [ "$format" = mp4 ]; then
      codec=(-c:v libx264 -preset veryfast -tune zerolatency -b:v 8M -pix_fmt yuv420p)
      [ -n "$sound" ] && codec+=(-c:a aac -b:a 128k)
    else
      codec=(-c:v libvpx -deadline realtime -cpu-used 8 -threads 4 -b:v ${kbps}k -lag-in-frames 0 -g 90)
      [ -n "$sound" ] && codec+=(-c:a libopus)
    fi
    input=(-f x11grab -draw_mouse 0 -framerate 30 -video_size "$size" -i "$DISPLAY$at")
    [ -n "$sound" ] && input+=(-f pulse -i pelmora_test.monitor)
    theirs=$("${limit[@]}" "$bin/record_bench" exec "$seconds" ffmpeg -v error -y "${input[@]}" \
      "${codec[@]}" -progress "$out/progress" "$out/ffmpeg.$format")
    our_frames=$(value frames "$ours") their_frames=$(frames "$out/ffmpeg.$format")
    our_cpu=$(awk -v c="$(value cpu_s "$ours")" -v f="$our_frames" 'BEGIN { printf "%.2f", c * 1000 / f }')
    their_cpu=$(awk -v c="$(value cpu_s "$theirs")" -v f="$their_frames" 'BEGIN { printf "%.2f", c * 1000 / f }')
    our_file_frames=$(frames "$out/ours.$format")
    line="$scenario run $run: ours cpu_ms/frame=$our_cpu skipped=$(value skipped "$ours")"
    line+=" first=$(value first "$ours") frames=$our_frames/$our_file_frames stop_ms=$(value stop_ms "$ours")"
    line+=" peak_rss_mb=$(($(value peak_rss_kb "$ours") / 1024))"
    line+=" | ffmpeg cpu_ms/frame=$their_cpu dropped=$(sed -n 's/^drop_frames=//p' "$out/progress" | tail -1)"
    line+=" dup=$(sed -n 's/^dup_frames=//p' "$out/progress" | tail -1) frames=$their_frames"
    line+=" stop_ms=$(value stop_ms "$theirs")"
    line+=" peak_rss_mb=$(($(value peak_rss_kb "$theirs") / 1024))"
    line+=" | ratio=$(awk -v a="$our_cpu" -v b="$their_cpu" 'BEGIN { printf "%.3f", a / b }')"
    if [ -n "$sound" ]; then
      line+=" | av_offset_ms ours=$(av_offset "$out/ours.$format") ffmpeg=$(av_offset "$out/ffmpeg.$format")"
    fi
    echo "$line"
  done
done

if [ "$memory" = 1 ]; then
  echo "== memory over 60 s (whole, mp4): resident size every 5 s"
  "${limit[@]}" "$bin/record_bench" whole mp4 60 "$out/long.mp4" $sound
fi
