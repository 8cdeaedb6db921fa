# Private test servers: each one belongs to this run only and is stopped by stop_servers.
# Sourced by scripts/test and by scripts that need a server of their own.
#
# The start functions print what a client needs (a display, an address) and are meant to be
# called as VAR=$(start_x ...). A command substitution runs in a subshell, so what they start is
# recorded in a file rather than in a variable: stop_servers then finds it all.

server_registry=$(mktemp "${TMPDIR:-/tmp}/pelmora-servers.XXXXXX")

remember_pid() { printf 'pid %s\n' "$1" >>"$server_registry"; }

stop_servers() {
  [ -f "$server_registry" ] || return 0
  local kind value
  while read -r kind value; do
    if [ "$kind" = pid ]; then kill "$value" 2>/dev/null || true; fi
  done <"$server_registry"
  while read -r kind value; do
    if [ "$kind" = pid ]; then
      # Not our child when it was started in a subshell: wait by polling.
      local i
      for i in $(seq 1 50); do kill -0 "$value" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$value" 2>/dev/null || true
    fi
  done <"$server_registry"
  while read -r kind value; do
    if [ "$kind" = dir ]; then rm -rf "$value"; fi
  done <"$server_registry"
  rm -f "$server_registry"
  true
}

private_dir() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-$1.XXXXXX")
  printf 'dir %s\n' "$dir" >>"$server_registry"
  printf '%s\n' "$dir"
}

# Xvfb on a display number the server picks itself; prints ":N". Without -noreset the server
# resets whenever its last client leaves and refuses connections meanwhile: a program that
# opens a connection per query (the engine does) would then find no display now and then, which
# a desktop session, where other clients always stay, never does.
start_xvfb() {
  local dir fifo display
  dir=$(private_dir xvfb)
  fifo=$dir/displayfd
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${1:-1920x1080x24}" -nolisten tcp -noreset +extension RANDR \
    +extension DAMAGE +extension XFIXES +extension MIT-SHM 3>"$fifo" >"$dir/log" 2>&1 &
  remember_pid $!
  read -r -t 20 display <"$fifo" || { echo "Xvfb did not start" >&2; cat "$dir/log" >&2; return 1; }
  printf ':%s\n' "$display"
}

# Xorg with the dummy driver: the one X server here whose monitors can be changed (RandR).
start_xorg_dummy() {
  local dir fifo display
  dir=$(private_dir xorg)
  cat >"$dir/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080" "1280x720"
    Virtual 3840 1080
  EndSubSection
EndSection
CONF
  fifo=$dir/displayfd
  mkfifo "$fifo"
  Xorg -displayfd 3 -config "$dir/xorg.conf" -logfile "$dir/log" -noreset -nolisten tcp \
    3>"$fifo" >/dev/null 2>&1 &
  remember_pid $!
  read -r -t 30 display <"$fifo" || { echo "Xorg dummy did not start" >&2; cat "$dir/log" >&2; return 1; }
  printf ':%s\n' "$display"
}

# A window manager on the given display; returns once it owns the screen, so that windows
# appearing next are managed from their first map.
start_openbox() {
  DISPLAY=$1 openbox --sm-disable >/dev/null 2>&1 &
  remember_pid $!
  local i
  for i in $(seq 1 50); do
    DISPLAY=$1 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}

# A tray watcher program on the session bus; returns once it says it is ready.
start_tray_watcher() {
  local out
  out=$(private_dir watcher)/out
  "$1" >"$out" &
  remember_pid $!
  local i
  for i in $(seq 1 100); do grep -q ready "$out" && break; sleep 0.05; done
}

# PulseAudio with one null sink as the default output; prints the server address.
start_pulseaudio() {
  local dir
  dir=$(private_dir pulse)
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=pelmora_test sink_properties=device.description=Pelmora-Test-Speakers
set-default-sink pelmora_test
PA
  # Off any session bus, and with no display to launch one from: the daemon claims its name on
  # the bus it finds, and a second daemon on the same bus (another test's, started beside it)
  # would refuse to start.
  XDG_RUNTIME_DIR=$dir HOME=$dir env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY \
    pulseaudio -n -F "$dir/default.pa" --exit-idle-time=-1 \
    --daemonize=no --disallow-exit --use-pid-file=no --system=false >"$dir/log" 2>&1 &
  remember_pid $!
  local i
  for i in $(seq 1 100); do
    [ -S "$dir/native" ] && PULSE_SERVER=unix:$dir/native pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  PULSE_SERVER=unix:$dir/native pactl info >/dev/null 2>&1 || { cat "$dir/log" >&2; return 1; }
  printf 'unix:%s/native\n' "$dir"
}

# A private D-Bus session bus; prints its address.
start_dbus() {
  local dir address
  dir=$(private_dir dbus)
  dbus-daemon --session --nofork --print-address=3 --address="unix:path=$dir/bus" \
    3>"$dir/address" >/dev/null 2>&1 &
  remember_pid $!
  local i
  for i in $(seq 1 100); do [ -s "$dir/address" ] && break; sleep 0.05; done
  read -r address <"$dir/address"
  printf '%s\n' "$address"
}

# A private desktop for the whole program: Xvfb (of the given size), openbox, PulseAudio with
# its null sink and a session bus, exported for what runs next; no accessibility bus, whose
# daemon would outlive the run. Called as a plain command, not in a command substitution.
start_desktop() {
  export DISPLAY; DISPLAY=$(start_xvfb "${1:-1920x1080x24}")
  start_openbox "$DISPLAY"
  export PULSE_SERVER; PULSE_SERVER=$(start_pulseaudio)
  export DBUS_SESSION_BUS_ADDRESS; DBUS_SESSION_BUS_ADDRESS=$(start_dbus)
  export NO_AT_BRIDGE=1
}
