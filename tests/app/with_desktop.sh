#!/usr/bin/env bash
# Runs a command on a private desktop of its own: Xvfb, openbox, a D-Bus session bus (with no
# file manager and no tray on it), and private runtime, data and configuration folders.
set -euo pipefail
servers_sh=${PELMORA_SERVERS_SH:-$(dirname "$0")/../../scripts/lib/servers.sh}
source "$servers_sh"
source "$(dirname "$servers_sh")/process_group.sh"
# The command's processes end before the servers and folders they use go.
trap end_groups_then_servers EXIT
export DISPLAY; DISPLAY=$(start_xvfb)
start_openbox "$DISPLAY"
export DBUS_SESSION_BUS_ADDRESS; DBUS_SESSION_BUS_ADDRESS=$(start_dbus)
XDG_RUNTIME_DIR=$(private_dir runtime); chmod 700 "$XDG_RUNTIME_DIR"; export XDG_RUNTIME_DIR
XDG_DATA_HOME=$(private_dir data); export XDG_DATA_HOME
XDG_CONFIG_HOME=$(private_dir config); export XDG_CONFIG_HOME
# No accessibility bus: its daemon would outlive the test.
export NO_AT_BRIDGE=1
# The command leads a process group of its own, ended with whatever it left running (a web
# engine's helpers outlive their program for a moment) when this script ends.
start_group "$@"
status=0
wait "$!" || status=$?
exit "$status"
