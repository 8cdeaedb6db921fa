#!/usr/bin/env bash
# The real program where start-up cannot go on (no display, a data folder that cannot be made) and
# where it can despite a damaged history. Runs on a private desktop (with_desktop.sh).
# Usage: start_failure.sh [--lingering-helper] <program>
#   --lingering-helper  the program runs with a child that goes on writing into its web view's
#                       folder after the program has ended (lingering_helper.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/process_group.sh"
program=()
if [ "${1:-}" = --lingering-helper ]; then
  program=("$here/lingering_helper.sh")
  shift
fi
program+=("$1")
heading='화면 녹화 창 초기화 실패'
work=$(mktemp -d)
# Whatever the program started is ended before its folders go.
cleanup() {
  local status=$?
  end_groups || status=1
  rm -rf "$work" || status=1
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Waits up to 30 s (a loaded machine) for a command to succeed.
until_true() {
  local i
  for i in $(seq 1 150); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}

# No display: the heading and the cause on the error stream, and no success.
if env -u DISPLAY -u WAYLAND_DISPLAY "${program[@]}" 2>"$work/no-display.err"; then
  fail "started without a display"
fi
grep -q "^$heading: cannot open the display" "$work/no-display.err" ||
  fail "no display: $(cat "$work/no-display.err")"

# A data folder that cannot be created (a file stands where its parent should be): a message
# window with the heading, which the user closes; then the program ends with a failure.
touch "$work/not-a-folder"
XDG_DATA_HOME=$work/not-a-folder start_group "${program[@]}" 2>"$work/no-folder.err"
pid=$!
# The program's shown window whose title is the heading.
find_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$heading" ]; then
      echo "$w"
      return
    fi
  done
}
window_shown() { test -n "$(find_window)"; }
until_true window_shown || fail "no message window; $(cat "$work/no-folder.err")"
window=$(find_window)
kill -0 "$pid" || fail "ended before the message was read"
grep -q "^$heading: Not a directory" "$work/no-folder.err" ||
  fail "no folder: $(cat "$work/no-folder.err")"
timeout 10 xdotool windowfocus --sync "$window" >/dev/null 2>&1 || true
xdotool key --window "$window" Escape
ended() { ! kill -0 "$pid" 2>/dev/null; }
until_true ended || fail "the message window did not close"
status=0
wait "$pid" || status=$?
[ "$status" -ne 0 ] || fail "a failed start ended with 0"
end_group "$pid"

# A damaged history: kept aside byte for byte, and the program runs.
data=$work/data/local.pelmora
mkdir -p "$data"
printf '{"last":nul' >"$data/recordings-v1.json"
XDG_DATA_HOME=$work/data start_group "${program[@]}" 2>"$work/damaged.err"
pid=$!
until_true test -e "$data/recordings-v1.json.damaged" || fail "the damaged history was not kept"
[ "$(cat "$data/recordings-v1.json.damaged")" = '{"last":nul' ] || fail "the kept file changed"
sleep 1
kill -0 "$pid" || fail "ended with a damaged history: $(cat "$work/damaged.err")"
echo "start failures: ok"
