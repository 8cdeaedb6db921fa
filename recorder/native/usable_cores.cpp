/*
 * Computes a thread count from two sources: the CPUs in the affinity mask and the lowest CPU quota
 * of the process's control groups. For the quota, each relevant line of the cgroup file is matched
 * to a mount in mountinfo, and the walk goes from the group's folder up to the mount point,
 * reading the limit files on the way. Whatever cannot be read or parsed counts as no limit, so the
 * result falls back to the affinity count. The helpers pass string views into the texts read at
 * the start, which must outlive them.
 */
#include "usable_cores.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Reads to the end of the stream instead of asking for a size, because files under /proc report a
// size of zero. An empty file gives an empty text, not nullopt.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

// Keeps empty parts: "a,,b" gives three parts and "" gives one. The views point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> all;
  size_t at = 0;
  while (true) {
    at = text.find_first_not_of(" \t\n", at);
    if (at == std::string_view::npos) return all;
    const size_t end = text.find_first_of(" \t\n", at);
    all.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return all;
    at = end;
  }
}

// Accepts exactly one whole decimal number with blanks around it: "100000\n" reads, while "12x",
// "1 2" and a value beyond 64 bits give nullopt.
std::optional<int64_t> number(std::string_view text) {
  const auto all = words(text);
  if (all.size() != 1) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(all[0].data(), all[0].data() + all[0].size(), value);
  if (error != std::errc() || end != all[0].data() + all[0].size()) return std::nullopt;
  return value;
}

std::optional<unsigned> cores_from_quota(std::optional<int64_t> quota,
                                         std::optional<int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  // A share of a core still needs a whole thread to run on.
  const int64_t cores = *quota / *period + (*quota % *period != 0);
  return static_cast<unsigned>(std::clamp<int64_t>(cores, 1, UINT_MAX));
}

// mountinfo writes a space, tab, newline or backslash in a path as \ and three octal digits.
std::string unescape(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && text.size() - i > 3 &&
        std::all_of(text.begin() + long(i) + 1, text.begin() + long(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      // "\040" gives 0 x 64 + 4 x 8 + 0 = 32, a space.
      plain += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                 (text[i + 3] - '0'));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// Compares whole entries, so "cpuset" or "cpuacct" does not pass for "cpu".
bool has_word(std::string_view list, std::string_view word) {
  const auto all = split(list, ',');
  return std::find(all.begin(), all.end(), word) != all.end();
}

enum class Hierarchy { unified, cpu_v1 };

// Where a group of a hierarchy is seen: the mount point and the group's folders below it.
struct Folder {
  std::string mount_point;
  std::string below;  // "" for the mount's top, else "/a/b"
};

// The first mount of the hierarchy that shows `path`.
std::optional<Folder> folder_of(std::string_view mountinfo, Hierarchy hierarchy,
                                std::string_view path) {
  for (std::string_view line : split(mountinfo, '\n')) {
    const auto fields = words(line);
    // A varying number of optional fields stands before the "-", so the type and options are found
    // relative to it. Without a dash the distance to the end is 0 and the line is skipped.
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1], options = dash[3];
    const bool wanted = hierarchy == Hierarchy::unified
                            ? type == "cgroup2"
                            : type == "cgroup" && has_word(options, "cpu");
    if (!wanted) continue;
    const std::string root = unescape(fields[3]);
    std::string_view rest = path;
    // A mount may show only part of the hierarchy. With root "/a", the path "/a/b" lies at "/b"
    // below the mount point.
    if (root != "/") {
      if (!rest.starts_with(root)) continue;
      rest.remove_prefix(root.size());
      if (!rest.empty() && rest.front() != '/') continue;  // /a/bc is not under /a/b
    }
    while (rest.ends_with('/')) rest.remove_suffix(1);
    return Folder{unescape(fields[4]), std::string(rest)};
  }
  return std::nullopt;
}

// A folder without its limit files gives nullopt, and the caller's walk simply goes on to the
// folder above.
std::optional<unsigned> limit_of_folder(const std::string& folder, Hierarchy hierarchy) {
  if (hierarchy == Hierarchy::unified) {
    const auto text = read_text(folder + "/cpu.max");
    return text ? cores_from_cpu_max(*text) : std::nullopt;
  }
  const auto quota = read_text(folder + "/cpu.cfs_quota_us");
  const auto period = read_text(folder + "/cpu.cfs_period_us");
  return quota && period ? cores_from_cfs(*quota, *period) : std::nullopt;
}

unsigned affinity_cores() {
  // The mask may be wider than cpu_set_t on very large machines: grow until it fits.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                               [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set.get()) == 0) {
      return static_cast<unsigned>(CPU_COUNT_S(size, set.get()));
    }
    // EINVAL means the mask was too small, so the size doubles. Any other error ends the search
    // and leaves the online processor count as the answer.
    if (errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace

std::optional<unsigned> cores_from_cpu_max(std::string_view text) {
  const auto all = words(text);
  if (all.size() != 2 || all[0] == "max") return std::nullopt;
  return cores_from_quota(number(all[0]), number(all[1]));
}

// A quota of "-1" parses as a number and is then turned into no limit by cores_from_quota.
std::optional<unsigned> cores_from_cfs(std::string_view quota, std::string_view period) {
  return cores_from_quota(number(quota), number(period));
}

std::optional<unsigned> cgroup_cpu_limit(const std::string& cgroup_file,
                                         const std::string& mountinfo_file) {
  const auto groups = read_text(cgroup_file);
  const auto mountinfo = read_text(mountinfo_file);
  if (!groups || !mountinfo) return std::nullopt;
  std::optional<unsigned> limit;
  for (std::string_view line : split(*groups, '\n')) {
    // hierarchy-ID:controller-list:path; the unified hierarchy is "0::path".
    const size_t first = line.find(':');
    // Only the first two colons separate, so a path may contain more: "4:cpu,cpuacct:/a/b" gives
    // the controllers "cpu,cpuacct" and the path "/a/b".
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    Hierarchy hierarchy;
    if (line.substr(0, first) == "0" && controllers.empty()) {
      hierarchy = Hierarchy::unified;
    } else if (has_word(controllers, "cpu")) {
      hierarchy = Hierarchy::cpu_v1;
    } else {
      continue;
    }
    const auto folder = folder_of(*mountinfo, hierarchy, path);
    if (!folder) continue;
    // A quota on any group above this one bounds it too, up to the top of what is mounted.
    std::string_view below = folder->below;
    // Visits "/a/b", then "/a", then "", the mount point itself. The loop relies on `below` being
    // empty or starting with a slash; otherwise rfind would find nothing and the text would stop
    // shrinking.
    while (true) {
      const auto cores = limit_of_folder(folder->mount_point + std::string(below), hierarchy);
      // UINT_MAX stands in until a first limit is found; limits of 4 and then 2 leave 2.
      if (cores) limit = std::min(limit.value_or(UINT_MAX), *cores);
      if (below.empty()) break;
      below = below.substr(0, below.rfind('/'));
    }
  }
  return limit;
}

unsigned usable_cores() {
  const unsigned cores = affinity_cores();
  const auto limit = cgroup_cpu_limit("/proc/self/cgroup", "/proc/self/mountinfo");
  // With 8 CPUs in the mask and a limit of 2 the answer is 2.
  return std::max(1u, limit ? std::min(cores, *limit) : cores);
}
