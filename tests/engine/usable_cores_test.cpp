/*
 * Checks how many cores the process may use under CPU quotas and its affinity mask, and that the
 * encoders keep to that number. The quota tests go from plain strings, through cores_from_cpu_max
 * and cores_from_cfs, to cgroup_cpu_limit reading a scratch tree. The affinity tests take a mask
 * from first_cpus and run code under it through in_child_with, so the test process keeps its own
 * mask. The last two run real encoders in such a child and judge them by the MP4 file's text or by
 * a thread count returned as exit status.
 */
#include "recorder/native/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "recorder/native/mp4_encoder.h"
#include "recorder/native/webm_writer.h"
#include "tests/engine/media_fixtures.h"

namespace {

struct TextCase {
  const char* text;
  // Empty when the text sets no limit or cannot be parsed; the two are not told apart.
  std::optional<unsigned> cores;
};

TEST(UsableCores, ReadsAUnifiedHierarchyLimit) {
  // Quota over period, rounded up: 150000 / 100000 is 1.5, so 2 cores. A quotient too big for
  // unsigned is held at 4294967295 instead of wrapping, and a zero period gives no limit rather
  // than a division by zero.
  const TextCase cases[] = {
      {"max 100000\n", std::nullopt},
      {"150000 100000\n", 2},
      {"100000 100000", 1},
      {"100001 100000", 2},  // a sliver over a core still needs a second thread
      {"50000 100000", 1},
      {"1000 100000", 1},  // a small share is at least one core
      {"800000 100000\n", 8},
      {"9223372036854775807 1", 4294967295u},
      {"", std::nullopt},
      {"max", std::nullopt},
      {"150000", std::nullopt},
      {"abc 100000", std::nullopt},
      {"1e5 100000", std::nullopt},
      {"-5 100000", std::nullopt},
      {"150000 0", std::nullopt},
      {"150000 100000 7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cores_from_cpu_max(c.text), c.cores) << c.text;
}

TEST(UsableCores, ReadsAV1QuotaAndPeriod) {
  // In v1 the two numbers come from separate files, so each may bring its own newline and each can
  // be bad by itself. Rounding is upward here too: 250000 / 100000 gives 3.
  const struct {
    const char* quota;
    const char* period;
    std::optional<unsigned> cores;
  } cases[] = {
      {"-1\n", "100000\n", std::nullopt},  // no limit
      {"250000\n", "100000\n", 3},
      {"100000", "100000", 1},
      {"50000", "100000", 1},
      {"200000", "50000", 4},
      {"", "100000", std::nullopt},
      {"100000", "0", std::nullopt},
      {"100000", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cores_from_cfs(c.quota, c.period), c.cores) << c.quota << " / " << c.period;
  }
}

// A scratch tree standing in for /proc/self and the cgroup mounts: "@" in the mountinfo text is
// the tree's own folder.
struct CgroupCase {
  const char* name;
  const char* cgroup;
  const char* mountinfo;
  // Keys are paths relative to the tree, values the files' contents.
  std::map<std::string, std::string> files;
  std::optional<unsigned> cores;
};

TEST(UsableCores, TakesTheLowestLimitOfTheProcessGroupAndItsParents) {
  // In a mountinfo line the fourth field is the group at the mount's top and the fifth is the
  // mount point; the file system type follows the lone dash.
  const char* unified = "30 25 0:26 / @/unified rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  const char* v1 =
      "40 30 0:35 / @/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
      "41 30 0:36 / @/cpuacct rw - cgroup cgroup rw,cpuacct\n"
      "42 30 0:37 / @/cpuset rw - cgroup cgroup rw,cpuset\n";
  // Must outlive the cases, since one of them keeps a pointer into this string.
  const std::string hybrid = std::string(v1) + unified;
  // The lowest limit on the way up wins: in "parent limited" the group has none, its parent 2.5
  // and the top 4, which gives 3. Groups compare by whole path components, so c10 does not fall
  // under a mount of c1 and that mount's limit of one core is ignored. Mountinfo writes a space as
  // \040, which has to be decoded before the folder can be found.
  const CgroupCase cases[] = {
      {"own group limited",
       "0::/user.slice/rec.scope\n",
       unified,
       {{"unified/user.slice/rec.scope/cpu.max", "150000 100000\n"},
        {"unified/user.slice/cpu.max", "max 100000\n"}},
       2},
      {"parent limited",
       "0::/user.slice/rec.scope\n",
       unified,
       {{"unified/user.slice/rec.scope/cpu.max", "max 100000\n"},
        {"unified/user.slice/cpu.max", "250000 100000\n"},
        {"unified/cpu.max", "400000 100000\n"}},
       3},
      {"no limit anywhere",
       "0::/user.slice/rec.scope\n",
       unified,
       {{"unified/user.slice/rec.scope/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v1 cpu controller",
       "5:cpuset:/docker/abc\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n",
       v1,
       {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "350000\n"},
        {"cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
       4},
      {"v1 without quota",
       "4:cpu,cpuacct:/docker/abc\n",
       v1,
       {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n"},
        {"cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 cpuacct is not cpu",
       "3:cpuacct:/x\n",
       v1,
       {{"cpuacct/x/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/x/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"both hierarchies",
       "4:cpu,cpuacct:/a\n0::/b\n",
       hybrid.c_str(),
       {{"cpu,cpuacct/a/cpu.cfs_quota_us", "300000"},
        {"cpu,cpuacct/a/cpu.cfs_period_us", "100000"},
        {"unified/b/cpu.max", "200000 100000"}},
       2},
      {"container sees its own group as the mount's top",
       "0::/kubepods/pod1/c1\n",
       "50 40 0:26 /kubepods/pod1/c1 @/fs rw - cgroup2 cgroup2 rw\n",
       {{"fs/cpu.max", "200000 100000\n"}},
       2},
      {"group outside what is mounted",
       "0::/kubepods/pod1/c10\n",
       "50 40 0:26 /kubepods/pod1/c1 @/fs rw - cgroup2 cgroup2 rw\n",
       {{"fs/cpu.max", "100000 100000\n"}},
       std::nullopt},
      {"escaped mount point",
       "0::/\n",
       "30 25 0:26 / @/cg\\040fs rw - cgroup2 cgroup2 rw\n",
       {{"cg fs/cpu.max", "300000 100000\n"}},
       3},
  };
  for (const auto& c : cases) {
    media_test::TempDir tree;
    const std::string root = tree.path().string();
    std::string mountinfo = c.mountinfo;
    // Each search starts again from the beginning, so the loop ends only because the root path
    // itself holds no '@'.
    for (size_t at; (at = mountinfo.find('@')) != std::string::npos;) {
      mountinfo.replace(at, 1, root);
    }
    // These unnamed streams are closed at the end of their statements, so the contents are on file
    // before cgroup_cpu_limit reads them.
    std::ofstream(tree.path() / "cgroup") << c.cgroup;
    std::ofstream(tree.path() / "mountinfo") << mountinfo;
    for (const auto& [path, text] : c.files) {
      std::filesystem::create_directories((tree.path() / path).parent_path());
      std::ofstream(tree.path() / path) << text;
    }
    EXPECT_EQ(cgroup_cpu_limit(root + "/cgroup", root + "/mountinfo"), c.cores) << c.name;
  }
  EXPECT_EQ(cgroup_cpu_limit("/nonexistent/cgroup", "/nonexistent/mountinfo"), std::nullopt);
}

// The first `count` CPUs of the current affinity mask.
cpu_set_t first_cpus(int count) {
  cpu_set_t all, some;
  CPU_ZERO(&some);
  EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Picks from the CPUs already allowed, lowest first, so that the child can set the mask: with 2,
  // 3 and 5 allowed, a count of 2 gives 2 and 3. The result holds fewer than asked for when the
  // machine has fewer, which callers asking for more than one check with CPU_COUNT.
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&some) < count; ++cpu) {
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some);
  }
  return some;
}

// Runs `body` in a child process limited to `mask` and answers its exit status.
template <typename Body>
int in_child_with(const cpu_set_t& mask, Body body) {
  const pid_t child = fork();
  if (child == 0) {
    // The mask is set before the body runs, so threads the body starts inherit it. 255 reports
    // that setting it failed; an exit status keeps just eight bits, so bodies should return small
    // non-negative numbers.
    if (sched_setaffinity(0, sizeof mask, &mask) != 0) _exit(255);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be written twice.
    _exit(body());
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UsableCores, FollowsTheAffinityMask) {
  const unsigned here = usable_cores();
  ASSERT_GE(here, 1u);
  for (int count : {1, 2, 3}) {
    const cpu_set_t mask = first_cpus(count);
    // Counts rise, so once one is too large for this machine the later ones are too.
    if (CPU_COUNT(&mask) < count) break;
    EXPECT_EQ(in_child_with(mask, [] { return int(usable_cores()); }),
              int(std::min<unsigned>(here, unsigned(count))))
        << count << " CPUs";
  }
}

int threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  // The kernel lists one entry per thread here, and "self" is whichever process asks, so a call in
  // the child counts the child's threads.
  return int(std::distance(begin(tasks), end(tasks)));
}

// libx264 writes the options it ran with into the stream, "threads=N" among them.
TEST(UsableCores, Mp4EncoderRunsOneThreadPerUsableCore) {
  const unsigned here = usable_cores();
  for (int count : {1, 2}) {
    const cpu_set_t mask = first_cpus(count);
    if (CPU_COUNT(&mask) < count) break;
    media_test::TempDir dir;
    const std::u16string path = dir.file("threads.mp4");
    const int status = in_child_with(mask, [&] {
      const uint32_t width = 320, height = 240;
      Encoder writer(path.c_str(), width, height, false, false);
      for (int64_t i = 0; i < 3; ++i) {
        // The temporary frame lives until the end of the full statement, so its data stays valid
        // throughout the call.
        writer.video(media_test::moving_frame(width, height, width * 4, i).data(), width * 4, width,
                     height, i);
      }
      writer.finish();
      return 0;
    });
    ASSERT_EQ(status, 0);
    std::ifstream file(dir.path() / "threads.mp4", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    // The spaces on both sides matter: the leading one keeps "lookahead_threads=1" from matching,
    // the trailing one keeps "threads=1" from matching "threads=12".
    const std::string expected =
        " threads=" + std::to_string(std::min<unsigned>(here, unsigned(count))) + " ";
    EXPECT_NE(bytes.find(expected), std::string::npos) << count << " CPUs";
  }
}

// libvpx sizes its pool from the machine's processor count unless told fewer: on one usable core
// it must not start its worker and loop-filter threads.
TEST(UsableCores, WebMEncoderStartsNoPoolOnOneCore) {
  media_test::TempDir dir;
  const std::u16string path = dir.file("threads.webm");
  const int started = in_child_with(first_cpus(1), [&] {
    // Taken inside the child, because fork copies just the calling thread and the test process's
    // count would not compare.
    const int before = threads_of_this_process();
    WebM writer(path.c_str(), 1920, 1080, false);
    const uint32_t stride = 1920 * 4;
    writer.video(media_test::moving_frame(1920, 1080, stride, 0).data(), stride, 1920, 1080, 0);
    // The count is computed before the writer is destroyed, so threads it still holds are
    // included.
    return threads_of_this_process() - before;
  });
  // The writer may keep one thread of its own; libvpx's pool alone would be several.
  EXPECT_LE(started, 1);
}

}  // namespace
