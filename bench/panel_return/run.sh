#!/usr/bin/env bash
# Where the panel comes back after whole-monitor recordings started and stopped with the record
# shortcut: the real program on a private desktop (Xvfb 1920x1080, openbox with its default
# animations, PulseAudio, a session bus), without a tray unless asked, read from the X server by
# panel_return_bench (see there for what it prints).
#
#   bash bench/panel_return/run.sh [options]
#     --build DIR     the build tree holding app/pelmora (default: build)
#     --at X,Y        where the panel's outer corner stands before each recording; repeatable
#                     (default: 719,277 and 1380,100)
#     --stops N       recordings per place (default 30)
#     --busy N        processes spinning all along (default 0; "cores" for one per core)
#     --tray          with a tray host, so that hiding withdraws the panel instead
#     --timeline W    print the timeline of "wrong" stops (default), "all" or "none"
#     --taskbar       bring the panel back during each recording as a taskbar does, before the
#                     stop key (both returns are judged)
#
# A measurement, not a test.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build stops=30 busy=0 tray= timeline=wrong places=() way=key
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --at) places+=("$2"); shift 2 ;;
    --stops) stops=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --tray) tray=1; shift ;;
    --timeline) timeline=$2; shift 2 ;;
    --taskbar) way=taskbar; shift ;;
    *) sed -n '2,18p' "$0"; exit 2 ;;
  esac
done
[ ${#places[@]} -gt 0 ] || places=(719,277 1380,100)
[ "$busy" != cores ] || busy=$(nproc)
program=$build/app/pelmora
bench=$build/bench/panel_return/panel_return_bench
watcher=$build/tests/app/program/tray_watcher
[ -x "$program" ] && [ -x "$bench" ] || { echo "build first: no $program or $bench" >&2; exit 1; }

source "$top/scripts/lib/servers.sh"
source "$top/scripts/lib/process_group.sh"
spinners=()
finish() {
  local status=$?
  for s in "${spinners[@]}"; do kill "$s" 2>/dev/null || true; done
  end_groups || status=1
  stop_servers
  exit "$status"
}
trap finish EXIT

for _ in $(seq 1 "$busy"); do
  sh -c 'while :; do :; done' &
  spinners+=("$!")
done

start_desktop 1920x1080x24
if [ -n "$tray" ]; then
  start_tray_watcher "$watcher"
fi

for place in "${places[@]}"; do
  data=$(private_dir data) config=$(private_dir config) videos=$(private_dir videos)
  runtime=$(private_dir runtime)
  chmod 700 "$runtime"
  echo "XDG_VIDEOS_DIR=\"$videos\"" >"$config/user-dirs.dirs"
  start_group env XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$runtime" \
    "$program" >"$runtime/program.log" 2>&1
  group=$!
  window=
  for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name '^Pelmora$' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "the panel did not appear" >&2; cat "$runtime/program.log" >&2; exit 1; }
  # The recordings go to the folder the page shows: the one the user-dirs file names.
  echo "== panel at $place, $stops stops, $busy busy processes, $([ -n "$tray" ] && echo tray || echo 'no tray'), way back: $way"
  "$bench" --window "$window" --videos "$videos/화면 녹화" --at "$place" --stops "$stops" \
    --timeline "$timeline" --way "$way"
  end_group "$group"
done
