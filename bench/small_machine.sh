# A small machine on this one: `small_machine CORES BUSY SHIM` sets `limit` to the command prefix
# that runs a program on the machine's last CORES processors with the processor count it sees
# following them (SHIM is cpu_count_shim.so), and starts BUSY processes spinning on those same
# processors, their pids added to `spinners` (the caller kills them). CORES 0 limits nothing.
small_machine() {
  local cores=$1 busy=$2 shim=$3
  limit=()
  [ "$cores" -gt 0 ] || return 0
  local last=$(($(nproc) - 1))
  local cpus="$((last - cores + 1))-$last"
  limit=(env LD_PRELOAD="$shim" taskset -c "$cpus")
  for _ in $(seq 1 "$busy"); do
    taskset -c "$cpus" sh -c 'while :; do :; done' &
    spinners+=($!)
  done
}
