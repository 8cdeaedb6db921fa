#!/usr/bin/env bash
# What the program costs while nothing happens: the real program on a private desktop (Xvfb,
# openbox, PulseAudio, a session bus with a tray watcher), measured per process over a window
# of idle time with the panel shown, iconified and hidden in the tray, and during a recording
# (a 640x360 region chosen and started with the global shortcuts, the panel hidden).
#
#   bash bench/idle/run.sh [options]
#     --build DIR     the build tree holding app/pelmora (default: build)
#     --seconds N     length of each measured window (default 60)
#     --settle N      seconds left alone before the first window (default 10)
#     --runs N        program runs, each through every scenario (default 1)
#     --only LIST     comma-separated scenarios among shown,iconified,recording,tray, in this
#                     order whatever the list's (default: all)
#     --cores LIST    CPUs the program runs on (default: the last two of the machine)
#     --env VAR=VAL   an environment variable for the program (repeatable)
#     --threads       also each thread that ran 5 ms or more in the window: its run time (to the
#                     microsecond, from schedstat) and how often it woke, by process and name
#
# Per scenario: CPU seconds over the window and PSS and USS at its end for pelmora, the web process,
# the network process and any other process of the program's tree, the tree's total (CPU
# seconds and share of one core), the X server's CPU, and how busy the rest of the machine
# was meanwhile (the other CPUs' average use), so a figure from a busy machine shows as such.
# A benchmark, not a test.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build seconds=60 settle=10 runs=1 only=shown,iconified,recording,tray
last=$(($(nproc) - 1))
cores="$((last - 1)),$last"
extra_env=() threads=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --env) extra_env+=("$2"); shift 2 ;;
    --threads) threads=1; shift ;;
    *) sed -n '2,22p' "$0"; exit 2 ;;
  esac
done
program=$build/app/pelmora
watcher=$build/tests/app/program/tray_watcher
[ -x "$program" ] || { echo "no program at $program: build first" >&2; exit 1; }
wanted() { [[ ",$only," == *",$1,"* ]]; }

source "$top/scripts/lib/servers.sh"
source "$top/scripts/lib/process_group.sh"
# The program and its web engine's helpers end before their data folder goes.
trap 'end_groups; stop_servers' EXIT

start_desktop 1920x1080x24
# The X server is the first process the desktop started.
xserver=$(awk '$1 == "pid" { print $2; exit }' "$server_registry")
if [ -x "$watcher" ]; then
  start_tray_watcher "$watcher"
else
  echo "note: no tray watcher at $watcher: the panel hides to the taskbar instead of the tray"
fi

hz=$(getconf CLK_TCK)
pid=

# The program and every process below it.
tree() {
  local todo=("$pid") p
  while [ ${#todo[@]} -gt 0 ]; do
    p=${todo[0]}
    todo=("${todo[@]:1}")
    [ -d "/proc/$p" ] || continue
    echo "$p"
    todo+=($(cat /proc/"$p"/task/*/children 2>/dev/null))
  done
}

# "pid kind ticks pss_kb uss_kb" for each process of the tree.
sample() {
  local p comm kind ticks pss
  for p in $(tree); do
    comm=$(cat "/proc/$p/comm" 2>/dev/null) || continue
    case $comm in
      pelmora) kind=pelmora ;;
      WebKitWebProces*) kind=web ;;
      WebKitNetworkPr*) kind=network ;;
      *) kind=other ;;
    esac
    # Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    ticks=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk '{ print $12 + $13 }') || continue
    # PSS shares a library's pages among the processes that map it, other programs included;
    # USS (private pages) is this process's own whatever else runs.
    read -r pss uss < <(awk '/^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { u += $2 }
                            END { print p + 0, u + 0 }' "/proc/$p/smaps_rollup" 2>/dev/null) ||
      { pss=0 uss=0; }
    echo "$p $kind ${ticks:-0} ${pss:-0} ${uss:-0}"
  done
}

x_ticks() { sed 's/.*) //' "/proc/$xserver/stat" | awk '{ print $12 + $13 }'; }

# Busy and total jiffies of the CPUs the program does not run on.
others() {
  awk -v mine=",$cores," '
    /^cpu[0-9]/ {
      id = substr($1, 4)
      if (index(mine, "," id ",")) next
      busy += $2 + $3 + $4 + $7 + $8; total += $2 + $3 + $4 + $5 + $6 + $7 + $8
    }
    END { print busy, total }' /proc/stat
}

# "pid/tid process/thread run_ns wakeups" for each thread of the tree.
thread_sample() {
  local p t
  for p in $(tree); do
    for t in /proc/"$p"/task/*; do
      awk -v id="$p/${t##*/}" -v name="$(cat "/proc/$p/comm" "$t/comm" 2>/dev/null | tr ' ' '_' | paste -sd/)" \
        'FNR == 1 && FILENAME ~ /schedstat$/ { run = $1 }
         /^voluntary_ctxt_switches/ { woke = $2 }
         END { if (run != "") print id, name, run, woke + 0 }' "$t/schedstat" "$t/status" 2>/dev/null
    done
  done
}

thread_lines() {  # thread_lines <before> <after>
  awk 'FNR == 1 { part++ }
       part == 1 { run[$1] = $3; woke[$1] = $4; next }
       {
         ms = ($3 - (($1 in run) ? run[$1] : 0)) / 1e6
         if (ms >= 5) printf "  %8.1f ms %6d wakeups  %s (%s)\n", ms, $4 - woke[$1], $2, $1
       }' <(echo "$1") <(echo "$2") | sort -rn
}

# Measures one window and prints its line.
measure() {
  local name=$1 before after x0 x1 o0 o1 t0=
  [ -z "$threads" ] || t0=$(thread_sample)
  before=$(sample) x0=$(x_ticks) o0=$(others)
  sleep "$seconds"
  after=$(sample) x1=$(x_ticks) o1=$(others)
  [ -z "$threads" ] || t0=$(thread_lines "$t0" "$(thread_sample)")
  awk -v name="$name" -v hz="$hz" -v secs="$seconds" -v x="$((x1 - x0))" \
      -v o0="$o0" -v o1="$o1" '
    FNR == 1 { part++ }
    part == 1 { start[$1] = $3; next }
    {
      cpu[$2] += ($1 in start) ? $3 - start[$1] : $3
      pss[$2] += $4; uss[$2] += $5; n[$2]++
    }
    END {
      line = sprintf("%-9s", name)
      split("pelmora web network other", kinds, " ")
      for (i = 1; i <= 4; i++) {
        k = kinds[i]
        if (!(k in n)) continue
        line = line sprintf(" | %s cpu=%.2fs pss=%.0fMB uss=%.0fMB", k, cpu[k] / hz, pss[k] / 1024,
                            uss[k] / 1024)
        if (n[k] > 1) line = line sprintf(" (%d)", n[k])
        tc += cpu[k]; tp += pss[k]; tu += uss[k]
      }
      split(o0, a, " "); split(o1, b, " ")
      busy = (b[2] > a[2]) ? 100 * (b[1] - a[1]) / (b[2] - a[2]) : 0
      line = line sprintf(" | tree cpu=%.2fs (%.2f%% of a core) pss=%.0fMB uss=%.0fMB", tc / hz,
                          100 * tc / hz / secs, tp / 1024, tu / 1024)
      line = line sprintf(" | X cpu=%.2fs | rest of machine %.0f%% busy", x / hz, busy)
      print line
    }' <(echo "$before") <(echo "$after")
  [ -z "$t0" ] || echo "$t0"
}

panel_window() { xdotool search --onlyvisible --name '^Pelmora$' 2>/dev/null | head -1; }

until_true() {  # until_true <tenths> <command...>
  local tries=$1
  shift
  for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

panel_shown() { [ -n "$(panel_window)" ]; }
panel_gone() { [ -z "$(panel_window)" ]; }
selector_up() { xdotool search --onlyvisible --class 'Pelmora.Select' >/dev/null 2>&1; }

for run in $(seq 1 "$runs"); do
  # Folders of its own, the runtime folder too: the one-instance rule must not find another
  # run's program.
  data=$(private_dir data) config=$(private_dir config) videos=$(private_dir videos)
  runtime=$(private_dir runtime)
  chmod 700 "$runtime"
  echo "XDG_VIDEOS_DIR=\"$videos\"" >"$config/user-dirs.dirs"
  start_group env XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$runtime" \
    "${extra_env[@]}" taskset -c "$cores" "$program" >/dev/null 2>&1
  pid=$!
  until_true 300 panel_shown || { echo "the panel did not appear" >&2; exit 1; }
  sleep "$settle"
  echo "== run $run ($(cut -d' ' -f1-3 /proc/loadavg) load)"

  if wanted shown; then measure shown; fi

  if wanted iconified; then
    window=$(panel_window)
    xdotool windowminimize --sync "$window"
    until_true 50 panel_gone || { echo "the panel did not iconify" >&2; exit 1; }
    measure iconified
    xdotool windowactivate --sync "$window" 2>/dev/null
    until_true 50 panel_shown || { echo "the panel did not come back" >&2; exit 1; }
    sleep 2
  fi

  if wanted recording; then
    # The region shortcut, a drag on the selector, then the record shortcut.
    for _ in $(seq 1 20); do
      xdotool key ctrl+shift+F8
      until_true 20 selector_up && break
    done
    selector_up || { echo "the region selector did not open" >&2; exit 1; }
    sleep 0.5
    xdotool mousemove 400 300 mousedown 1 mousemove 700 450 mousemove 1040 660 mouseup 1
    sleep 2
    xdotool key ctrl+shift+F9
    until_true 100 panel_gone || { echo "the recording did not hide the panel" >&2; exit 1; }
    sleep 3
    measure recording
    xdotool key ctrl+shift+F9
    until_true 300 panel_shown || { echo "the panel did not come back after the recording" >&2; exit 1; }
    saved=$(find "$videos" -type f | head -1)
    [ -n "$saved" ] || echo "note: no recording was saved in $videos" >&2
    sleep 2
  fi

  if wanted tray; then
    # From a fresh page the first Tab reaches the widget button; in the widget bar the focus is
    # on the panel button, and the next one hides the bar to the tray.
    window=$(panel_window)
    xdotool windowactivate --sync "$window" 2>/dev/null
    xdotool key Tab Return
    sleep 1
    xdotool key Tab Return
    until_true 50 panel_gone || { echo "the widget bar did not hide to the tray" >&2; exit 1; }
    sleep 2
    measure tray
  fi
  end_group "$pid"
done
