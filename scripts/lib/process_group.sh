# Programs started in a process group of their own and ended together with everything they
# started. The web engine's helpers outlive a killed program for a moment (after a normal exit
# too, for a fraction of a second) and go on writing into its data folder: a folder they may
# write into is removed only once no process of the group runs any more.
# Sourced by the scripts that start the program or another program with helpers.
#
#   start_group <command...>   runs the command in the background as the leader of a new
#                              process group; $! names the group. Call it in the script's own
#                              shell (not in a command substitution), so that end_groups knows it.
#   end_group <group> [bound]  kills every process of the group and waits until none runs, at
#                              most bound seconds (default 30); fails, listing what is left, if
#                              some still runs then.
#   end_groups                 end_group for each group started here and not yet ended.
#   end_groups_then_servers    the EXIT trap of a private desktop: end_groups, then stop_servers
#                              (servers.sh), keeping the script's own exit status.

started_groups=()

start_group() {
  # A script's background job never leads a group, so setsid makes it the leader of a new one
  # (and of a new session) in place, without a fork: $! is the group.
  setsid "$@" &
  started_groups+=("$!")
}

# Succeeds while a process of the group runs. A zombie has ended for all it can still do (this
# machine's init reaps orphans only now and then); a process whose leading thread has ended
# still runs while another of its threads does. Fields after the name: state, parent, group.
group_running() {
  local pid
  for pid in $({ cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v group="$1" '
      { s = $0; sub(/^.*\) /, "", s); split(s, f, " ") } f[3] == group { print $1 }'); do
    if { cat /proc/"$pid"/task/*/stat 2>/dev/null || true; } |
      awk '{ sub(/^.*\) /, "") } !/^[ZX]/ { running = 1 } END { exit !running }'; then
      return 0
    fi
  done
  return 1
}

end_group() {
  local group=$1 deadline=$((SECONDS + ${2:-30})) kept=() g
  for g in "${started_groups[@]}"; do [ "$g" = "$group" ] || kept+=("$g"); done
  started_groups=("${kept[@]}")
  # Its end is no news: no "Killed" line about the leader, when it is this shell's child.
  disown "$group" 2>/dev/null || true
  while group_running "$group"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "process group $group still runs after ${2:-30} s:" >&2
      ps -eo pid=,pgid=,stat=,args= | awk -v group="$group" '$2 == group' >&2
      return 1
    fi
    kill -KILL -- "-$group" 2>/dev/null || true
    sleep 0.1
  done
}

end_groups() {
  local g status=0
  for g in "${started_groups[@]}"; do
    disown "$g" 2>/dev/null || true
    kill -KILL -- "-$g" 2>/dev/null || true
  done
  for g in "${started_groups[@]}"; do end_group "$g" || status=1; done
  return "$status"
}

end_groups_then_servers() {
  local status=$?
  end_groups || status=1
  stop_servers
  exit "$status"
}
