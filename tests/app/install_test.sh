#!/usr/bin/env bash
# `cmake --install` of the built program into a fresh prefix; then its menu entry is launched as
# a desktop launches it (on a private desktop, with_desktop.sh), the panel is minimised, and a
# second launch from the entry exits 0 and brings the panel back. Usage: install_test.sh <build>
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/process_group.sh"
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-install.XXXXXX")
# The first launch is ended with whatever it started before with_desktop.sh removes the data
# folder they write into.
cleanup() {
  local status=$?
  end_groups || status=1
  rm -rf "$prefix" || status=1
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/pelmora.desktop
[ -x "$prefix/bin/pelmora" ] || fail "no program in bin/"
for size in 16 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/pelmora.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  # The PNG header's width and height.
  [ "$(od -An -j16 -N8 -tx1 "$icon" | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")" ] ||
    fail "the ${size}x${size} icon has another size"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/pelmora.svg" || fail "no scalable icon"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx 'Type=Application' "$entry" || fail "entry type"
grep -qx 'Name=Pelmora' "$entry" || fail "entry name"
grep -qx 'Comment=화면을 녹화합니다' "$entry" || fail "entry comment"
grep -qx 'Categories=AudioVideo;Recorder;' "$entry" || fail "entry categories"
grep -qx 'Icon=pelmora' "$entry" || fail "entry icon"
if ldd "$prefix/bin/pelmora" | grep -q 'not found'; then fail "unresolved libraries"; fi

# The entry's command, found on PATH as a desktop finds it.
export PATH=$prefix/bin:$PATH
command=$(sed -n 's/^Exec=//p' "$entry")
visible() { xdotool search --onlyvisible --name '^Pelmora$' >/dev/null 2>&1; }
wait_for() {  # wait_for <what> <command...>
  local what=$1 i
  shift
  for i in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}
start_group $command >/dev/null 2>&1
first=$!
wait_for "the panel of the first launch" visible
xdotool windowminimize "$(xdotool search --onlyvisible --name '^Pelmora$' | head -n 1)"
wait_for "the panel minimised" eval '! visible'
$command >/dev/null 2>&1 || fail "the second launch exited with $?"
wait_for "the panel back after the second launch" visible
kill -0 "$first" || fail "the first launch ended"
echo "install and second launch: ok"
