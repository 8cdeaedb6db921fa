#!/usr/bin/env bash
# Takes the recording's name away under real recordings (the save folder removed, by default; the
# recorder and engine on an animated 1920x1080 X screen, a 1280x720 rectangle, with sound) and
# kills each recording a fixed time after the removal, then looks at what the next start lists:
# whether it offers a file, how far that plays (the end of its last decoded video frame) against
# the frames recorded at the kill, and the length ffprobe and GStreamer's discoverer claim for it.
#
#   bash bench/lost_folder/run.sh [options]
#     --build DIR     the build tree holding bench/lost_folder and bench/record (default: build)
#     --kills N       recordings per format (default 10)
#     --seconds S     seconds recorded before the folder is removed (default 4)
#     --delay MS      the kill comes MS milliseconds after the removal (default 30)
#     --formats LIST  which formats, comma-separated (default mp4,webm)
#     --others N      other files in the save folder, as older recordings (default 0)
#     --removal KIND  folder (rm -rf of the save folder), partial (the partial file alone) or
#                     contents (everything in the folder, as rm -rf F/*) (default folder)
#     --parallel N    recordings run at once (default 1)
#     --data-root DIR where the program's data folders go (default beside the save folders); on
#                     another file system, the recording can keep no second name there
#
# One line per recording, then per format: recordings, lost (the next start lists nothing that
# plays to within 1.5 s of what was recorded), the worst shortfall, the worst claimed length
# against the decoded one, the most a claim goes beyond what plays, how many recordings had no
# name that opens with its header before the kill, and the slowest that had (from the removal); on
# standard error, each removal that failed. A measurement, not a test.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build kills=10 seconds=4 delay=30 formats=mp4,webm others=0 removal=folder parallel=1 data_root=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --kills) kills=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --delay) delay=$2; shift 2 ;;
    --formats) formats=$2; shift 2 ;;
    --others) others=$2; shift 2 ;;
    --removal) removal=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --data-root) data_root=$2; shift 2 ;;
    *) sed -n '2,24p' "$0"; exit 2 ;;
  esac
done
recorder=$build/bench/lost_folder/lost_folder_record
source "$top/scripts/lib/servers.sh"
out=$(mktemp -d)
trap 'kill "${animator:-}" 2>/dev/null || true; stop_servers; [ -n "${KEEP:-}" ] || rm -rf "$out"' EXIT

export PULSE_SERVER; PULSE_SERVER=$(start_pulseaudio)
export DISPLAY; DISPLAY=$(start_xvfb 1920x1080x24)
"$build/bench/record/bench_animate" --flash 3 2>/dev/null &
animator=$!
sleep 2
# The default save folder is the home folder's Videos: a home of the run's own.
export HOME=$out/home XDG_CONFIG_HOME=$out/home/.config
mkdir -p "$HOME"

playable() {
  ffprobe -v quiet -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$1" 2>/dev/null |
    awk 'NF && $1 != "N/A" { last = $1 } END { printf "%.3f\n", last == "" ? 0 : last + 1 / 30 }'
}
ffprobe_claim() {
  local d; d=$(ffprobe -v quiet -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || true)
  printf '%.3f\n' "${d:-0}" 2>/dev/null || echo 0
}
gst_claim() {
  gst-discoverer-1.0 "$1" 2>/dev/null |
    awk '$1 == "Duration:" { split($2, t, ":"); printf "%.3f\n", t[1] * 3600 + t[2] * 60 + t[3]; found = 1 }
         END { if (!found) print 0 }'
}
listed() {  # the first file the next start offers, from the data folder $1
  "$recorder" list "$1" | head -n1
}

printf 'format recorded_s listed playable_s ffprobe_s gst_s\n'
record() {  # record <format> <run folder>: one line of results
  local format=$1 run=$2 data=$2/data
  [ -z "$data_root" ] || data=$(mktemp -d "$data_root/pelmora-bench-XXXXXX")
  mkdir -p "$run" "$data"
  # In the background, so that the shell does not report the kill.
  "$recorder" "$format" "$data" "$run/videos" "$seconds" "$delay" "$others" "$removal" \
    >"$run/log" 2>&1 &
  wait $! 2>/dev/null || true
  local frames recorded named file
  frames=$(grep '^frames ' "$run/log" | tail -n1 | cut -d' ' -f2 || true)
  recorded=$(awk -v f="${frames:-0}" 'BEGIN { printf "%.3f", f / 30 }')
  named=$(grep '^named_ms ' "$run/log" | cut -d' ' -f2 || true)
  grep '^removal failed' "$run/log" >&2 || true
  file=$(listed "$data")
  if [ -n "$file" ]; then
    printf '%s %s yes %s %s %s %s\n' "$format" "$recorded" "$(playable "$file")" \
      "$(ffprobe_claim "$file")" "$(gst_claim "$file")" "${named:--}"
  else
    printf '%s %s no 0 0 0 %s\n' "$format" "$recorded" "${named:--}"
  fi
  [ -n "${KEEP:-}" ] || rm -rf "$run" "$data"
}

{ for i in $(seq 1 "$kills"); do
  for format in ${formats//,/ }; do
    record "$format" "$out/$format-$i" &
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  done
done
wait; } | tee "$out/results"
awk '{
       n[$1]++
       short = $2 - $4; if (short > worst[$1]) worst[$1] = short
       if ($3 != "yes" || short > 1.5) lost[$1]++
       if ($7 == "-") late[$1]++; else if ($7 > slowest[$1]) slowest[$1] = $7
       if ($3 == "yes") {
         for (k = 5; k <= 6; k++) {
           e = $k - $4; if (e > over[$1]) over[$1] = e
           if (e < 0) e = -e; if (e > claim[$1, k]) claim[$1, k] = e
         }
       }
     }
     END {
       for (f in n)
         printf "%s: recordings=%d lost=%d worst_shortfall_s=%.2f worst_ffprobe_claim_off_s=%.2f worst_gst_claim_off_s=%.2f worst_claim_beyond_playable_s=%.2f unnamed_at_kill=%d slowest_named_ms=%.1f\n",
           f, n[f], lost[f] + 0, worst[f], claim[f, 5], claim[f, 6], over[f], late[f] + 0, slowest[f]
     }' "$out/results"
