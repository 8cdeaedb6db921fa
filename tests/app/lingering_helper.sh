#!/usr/bin/env bash
# Runs a program (the real one: this process becomes it) with one more child beside the web
# engine's helpers: a child that writes into the web view's data folder all along and goes on
# for 2 s after the program has ended, as those helpers can for a moment after a kill. A test
# that removes the folder before it has ended whatever the program started fails on it with
# "Directory not empty". Usage: lingering_helper.sh <program> [arguments...]
set -euo pipefail
data=${XDG_DATA_HOME:-$HOME/.local/share}
program=$$

# Every millisecond, with builtins alone, a file of a new name in each web view folder: a name
# made while the test's `rm -rf` walks the folder is one it never saw. Only once the program has
# started its web view: a launch that ends before (a second one that hands over its arguments, a
# failed start) leaves nothing behind.
linger() {
  local tick fifo armed='' parent end='' n=0 dir children pids pid comm
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/pelmora-lingering.XXXXXX")
  mkfifo "$fifo"
  exec {tick}<>"$fifo"
  rm -f "$fifo"
  while [ -z "$end" ] || [ "${EPOCHREALTIME/./}" -lt "$end" ]; do
    read -r -t 0.001 -u "$tick" _ || true
    if [ -z "$end" ]; then
      # The program has ended when this writer's parent is someone else (its own name, the
      # second field, has no space).
      read -r _ _ _ parent _ <"/proc/$BASHPID/stat"
      if [ "$parent" != "$program" ]; then
        [ -n "$armed" ] || return 0
        end=$((${EPOCHREALTIME/./} + 2000000))
      fi
    fi
    if [ -z "$armed" ]; then
      for children in /proc/"$program"/task/*/children; do
        read -r -a pids <"$children" 2>/dev/null || true
        for pid in "${pids[@]}"; do
          read -r comm <"/proc/$pid/comm" 2>/dev/null || continue
          if [[ $comm == WebKit* ]]; then armed=1; fi
        done
      done
      continue
    fi
    for dir in "$data"/*/webview; do
      if [ -d "$dir" ]; then { : >"$dir/lingering-$n"; } 2>/dev/null || true; fi
    done
    n=$((n + 1))
  done
}
linger </dev/null >/dev/null 2>&1 &
exec "$@"
