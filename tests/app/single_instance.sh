#!/usr/bin/env bash
# One running instance: a second launch hands its arguments to the first and exits 0; once the
# first is killed, a new launch becomes the running instance. Runs on with_desktop.sh's desktop.
# Usage: single_instance.sh [--lingering-helper] <probe>
#   --lingering-helper  each launch runs with a child that goes on writing into its web view's
#                       folder after the launch has ended (lingering_helper.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/process_group.sh"
probe=()
if [ "${1:-}" = --lingering-helper ]; then
  probe=("$here/lingering_helper.sh")
  shift
fi
probe+=("$1")
work=$(mktemp -d)
# Every launch is ended with whatever it started before with_desktop.sh removes the data folder
# they write into.
cleanup() {
  local status=$?
  end_groups || status=1
  rm -rf "$work" || status=1
  exit "$status"
}
trap cleanup EXIT

wait_for_line() {  # wait_for_line <file> <text>: a later launch got through
  for _ in $(seq 1 300); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no line with $2 in $1" >&2
  return 1
}

launch_until_forwarded() {  # launch_until_forwarded <log> <arg>: retries while the first starts
  local second status
  wait_for_line "$1" '"ready":true'
  for _ in $(seq 1 50); do
    start_group env -C "$work" timeout 20 "${probe[@]}" "$2"
    second=$!
    status=0
    wait "$second" || status=$?
    end_group "$second"
    [ "$status" -eq 0 ] || { echo "second launch exited $status" >&2; return 1; }
    grep -qF -- "\"$2\"" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "the running instance never got $2" >&2
  return 1
}

PELMORA_PROBE_LOG=$work/first.log start_group "${probe[@]}"
first=$!
launch_until_forwarded "$work/first.log" one
wait_for_line "$work/first.log" "\"cwd\":\"$work\""
kill -0 "$first"

# The first dies alone, as in a crash; its helpers end on their own, and are ended at the latest
# with the rest.
kill -9 "$first"
wait "$first" 2>/dev/null || true

PELMORA_PROBE_LOG=$work/third.log start_group "${probe[@]}"
third=$!
launch_until_forwarded "$work/third.log" three
kill -0 "$third"
echo "single instance: ok"
