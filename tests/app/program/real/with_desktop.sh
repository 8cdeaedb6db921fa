#!/usr/bin/env bash
# Runs a command on a private desktop for the whole program: Xvfb, openbox, PulseAudio with a
# null sink, a D-Bus session bus with a tray watcher, and private runtime, data and video
# folders. Usage: with_desktop.sh <tray watcher> <command...>; "none" in place of the watcher
# leaves the desktop without any tray.
set -euo pipefail
watcher=$1
shift
servers_sh=${PELMORA_SERVERS_SH:-$(dirname "$0")/../../../../scripts/lib/servers.sh}
source "$servers_sh"
source "$(dirname "$servers_sh")/process_group.sh"
# The command's processes end before the servers and folders they use go.
trap end_groups_then_servers EXIT
start_desktop
XDG_RUNTIME_DIR=$(private_dir runtime); chmod 700 "$XDG_RUNTIME_DIR"; export XDG_RUNTIME_DIR
XDG_DATA_HOME=$(private_dir data); export XDG_DATA_HOME
PELMORA_TEST_VIDEOS=$(private_dir videos); export PELMORA_TEST_VIDEOS

if [ "$watcher" != none ]; then
  start_tray_watcher "$watcher"
fi
# The command leads a process group of its own, ended with whatever it left running (a web
# engine's helpers outlive their program for a moment) when this script ends.
start_group "$@"
status=0
wait "$!" || status=$?
exit "$status"
