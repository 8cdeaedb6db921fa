// How many processors this process can keep busy at once: the CPUs of its affinity mask, bounded
// by the CPU quota of its control groups. The encoders size their thread pools with it, because
// the machine's processor count overstates what a process under taskset or in a CPU-limited
// container gets, and encoder threads waiting for a share of too few cores burn it spinning.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// At least 1.
unsigned usable_cores();

// The cores a cgroup v2 "cpu.max" text allows: quota / period rounded up, at least 1. None for
// "max" (no limit) or text that does not read as a quota and a period.
std::optional<unsigned> cores_from_cpu_max(std::string_view text);

// The same from cgroup v1's "cpu.cfs_quota_us" and "cpu.cfs_period_us" texts; a negative quota
// is no limit.
std::optional<unsigned> cores_from_cfs(std::string_view quota, std::string_view period);

// The lowest CPU limit of the control groups that hold the process, as the two files name them
// (the process's /proc/self/cgroup and /proc/self/mountinfo): its own group and every group above
// it, in the unified hierarchy and in the v1 hierarchy of the "cpu" controller. None without a
// limit or where the files do not tell.
std::optional<unsigned> cgroup_cpu_limit(const std::string& cgroup_file,
                                         const std::string& mountinfo_file);
