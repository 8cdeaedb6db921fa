#!/usr/bin/env bash
# One running instance: a second launch hands its arguments to the first and exits 0; once the
# first is killed, a new launch becomes the running instance. Runs on with_desktop.sh's desktop.
set -euo pipefail
probe=$1
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

wait_for_line() {  # wait_for_line <file> <text>: a later launch got through
  for _ in $(seq 1 300); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no line with $2 in $1" >&2
  return 1
}

launch_until_forwarded() {  # launch_until_forwarded <log> <arg>: retries while the first starts
  wait_for_line "$1" '"ready":true'
  for _ in $(seq 1 50); do
    (cd "$work" && timeout 20 "$probe" "$2") || { echo "second launch exited $?" >&2; return 1; }
    grep -qF -- "\"$2\"" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "the running instance never got $2" >&2
  return 1
}

PELMORA_PROBE_LOG=$work/first.log "$probe" & first=$!
launch_until_forwarded "$work/first.log" one
wait_for_line "$work/first.log" "\"cwd\":\"$work\""
kill -0 "$first"

kill -9 "$first"
wait "$first" 2>/dev/null || true

PELMORA_PROBE_LOG=$work/third.log "$probe" & third=$!
launch_until_forwarded "$work/third.log" three
kill -0 "$third"
kill "$third"
echo "single instance: ok"
