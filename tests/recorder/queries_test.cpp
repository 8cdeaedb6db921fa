/*
 * Checks what the recorder asks of the system before a recording: the monitor list, the sound
 * device's name, the default folder and the precheck of an output. The engine is replaced by a
 * scripted double: tests set its answers, call the query, then read the result or the calls the
 * double counted. The precheck ties the others together: it takes a monitor, region, folder and
 * format, probes the writer and the sound device, and returns the sound source's name or the
 * message for the user. It must leave no probe file behind.
 */
#include <gtest/gtest.h>

#include "monitors.h"
#include "output_precheck.h"
#include "system_queries.h"
#include "test_support.h"

namespace {

using std::filesystem::path;

class Monitors : public RecorderTest {};

TEST_F(Monitors, ListsTheEnginesMonitorsInItsOrder) {
  engine_double().monitors = {
      primary_monitor(),
      ScriptedMonitor{u"\\\\?\\DISPLAY#PEL0002#2",
                      std::u16string(u"모니터 ") + char16_t{0xD800} + u"B", -1280, -200, 1280, 1024,
                      false},
  };
  const std::vector<Monitor> monitors = enumerate_monitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0], as_monitor(primary_monitor()));
  // An unpaired surrogate from the engine becomes U+FFFD.
  EXPECT_EQ(monitors[1], (Monitor{"\\\\?\\DISPLAY#PEL0002#2",
                                  "모니터 \xEF\xBF\xBD"
                                  "B",
                                  false, -1280, -200, 1280, 1024}));
  engine_double().monitors.clear();
  EXPECT_TRUE(enumerate_monitors().empty());
}

TEST_F(Monitors, ContainsNeedsAllSevenFieldsEqual) {
  const std::vector<Monitor> list = enumerate_monitors();
  const Monitor listed = list[0];
  EXPECT_TRUE(contains_monitor(listed, list));
  EXPECT_FALSE(contains_monitor(listed, {}));
  // Eight changes for seven fields, as the name is tried twice: a different name and a mere
  // trailing space both count as another monitor.
  for (auto change : std::initializer_list<void (*)(Monitor&)>{
           [](Monitor& m) { m.id += "x"; }, [](Monitor& m) { m.name = "generic monitor"; },
           [](Monitor& m) { m.name += " "; }, [](Monitor& m) { m.primary = false; },
           [](Monitor& m) { m.left = 1; }, [](Monitor& m) { m.top = -1; },
           [](Monitor& m) { m.width = 1280; }, [](Monitor& m) { m.height = 720; }}) {
    Monitor other = listed;
    change(other);
    EXPECT_FALSE(contains_monitor(other, list)) << other.name;
  }
}

class SystemQueries : public RecorderTest {};

TEST_F(SystemQueries, AudioDeviceName) {
  EXPECT_EQ(audio_device_name().value(), "Pelmora-Test-Speakers");

  // Without a terminator the length has to come from the buffer's size. Each of these characters
  // takes three bytes in UTF-8, so 4096 units become 12288 bytes.
  engine_double().device_name = std::u16string(4096, u'가');  // fills the buffer, no NUL
  EXPECT_EQ(audio_device_name().value().size(), 4096u * 3);

  engine_double().device_name_result = hresult::E_FAIL;
  EXPECT_EQ(audio_device_name().error(),
            "PC 소리 장치를 열 수 없습니다 (0x80004005). 무음으로 시작하거나 장치를 다시 "
            "확인하세요.");
}

TEST_F(SystemQueries, DefaultOutputFolderJoinsTheRecordingsFolder) {
  EXPECT_EQ(default_output_folder().value(), path("/home/user/Videos/화면 녹화"));
  // A trailing slash must not lead to a doubled separator in the joined path.
  engine_double().videos_folder = u"/home/user/Videos/";
  EXPECT_EQ(default_output_folder().value(), path("/home/user/Videos/화면 녹화"));
  // A very long path must come back uncut: a slash and 32767 letters make 32768 bytes, then 1 for
  // the separator and 13 for the subfolder (four characters of three bytes and a space).
  engine_double().videos_folder = u"/" + std::u16string(32767, u'v');
  EXPECT_EQ(default_output_folder().value().string().size(), 32768u + 1 + 13);
  engine_double().videos_found = false;
  EXPECT_EQ(default_output_folder().error(), "동영상 폴더를 찾을 수 없습니다.");
}

class OutputPrecheck : public RecorderTest {
 protected:
  // The defaults describe a request that passes with the double's normal answers, so a test names
  // only what it varies.
  Result<std::string> check(const path& folder, Region region = {0, 0, 1920, 1080},
                            bool webm = false, bool sound = true) {
    return precheck_output(folder, monitor, region, webm, sound);
  }

  TempDir videos;
  // Has to equal the monitor the double lists, or the precheck stops at its first step.
  Monitor monitor = as_monitor(primary_monitor());
};

TEST_F(OutputPrecheck, ProbesTheWriterAtEvenSizeAndLeavesOnlyTheFolder) {
  const path folder = videos / "new/화면 녹화";
  // Neither folder level exists yet, so the precheck has to create both. The odd size 641 by 361
  // is rounded down to 640 by 360 for the writer.
  auto checked = check(folder, Region{2, 4, 641, 361}, true, true);
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked.value(), "Pelmora-Test-Speakers");
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // The double's call records are shared state, so they are read with its lock held; the reference
  // taken below relies on that too.
  std::lock_guard guard(engine_double().lock);
  ASSERT_EQ(engine_double().probe_calls.size(), 1u);
  const ProbeCall& probe = engine_double().probe_calls[0];
  EXPECT_EQ(std::tie(probe.width, probe.height, probe.webm, probe.sound),
            std::make_tuple(640, 360, true, true));
  const path probe_path(probe.path);
  EXPECT_EQ(probe_path.parent_path(), folder);
  const std::string name = probe_path.filename();
  // 16 for the prefix, 6 random characters and 5 for ".webm" make 27.
  EXPECT_TRUE(name.starts_with(".recorder-check-") && name.ends_with(".webm") &&
              name.size() == 16 + 6 + 5)
      << name;
  EXPECT_EQ(engine_double().loopback_probes, 1);
}

TEST_F(OutputPrecheck, SoundOffIsSilentWithoutAskingTheDevice) {
  // The writer is still probed with sound off; only the two device queries are skipped.
  auto checked = check(videos.path(), {0, 0, 1920, 1080}, false, false);
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked.value(), "무음");
  std::lock_guard guard(engine_double().lock);
  EXPECT_EQ(engine_double().loopback_probes, 0);
  EXPECT_EQ(engine_double().device_name_queries, 0);
  EXPECT_TRUE(engine_double().probe_calls[0].path.ends_with(".mp4"));
}

// The first cases carry later faults as well, so the message shows which check ran first: the
// moved monitor also has a region that is too small and a relative folder, yet only the monitor is
// reported.
TEST_F(OutputPrecheck, StopsAtTheFirstFailureInOrder) {
  using namespace std::string_literals;
  write_file(videos / "file", "x");
  Monitor moved = monitor;
  // A width unlike the listed one is enough to make the monitor unknown, even with the same id.
  moved.width = 1280;
  struct Case {
    const char* name;
    Monitor target;
    Region region;
    path folder;
    std::function<void()> script;
    std::string error;
  };
  // The region that runs past the right edge starts at 1 and is 1920 wide, ending at 1921 on a
  // 1920 wide monitor. In the NUL case the string suffix keeps the text after the zero byte, which
  // a plain literal would drop.
  const Case cases[] = {
      {"moved_monitor", moved, {0, 0, 1, 1}, "relative", {}, "대상 모니터를 다시 선택하세요."},
      {"region_past_right",
       monitor,
       {1, 0, 1920, 2},
       "relative",
       {},
       "모니터 안에 가로·세로 2px 이상의 영역을 지정하세요."},
      {"region_one_pixel",
       monitor,
       {0, 0, 100, 1},
       "relative",
       {},
       "모니터 안에 가로·세로 2px 이상의 영역을 지정하세요."},
      {"relative_folder", monitor, {0, 0, 2, 2}, "Videos", {}, "저장 폴더를 선택하세요."},
      {"empty_folder", monitor, {0, 0, 2, 2}, "", {}, "저장 폴더를 선택하세요."},
      {"nul_folder",
       monitor,
       {0, 0, 2, 2},
       path(videos.path().string() + "/a\0b"s),
       {},
       "저장 폴더를 선택하세요."},
      {"folder_not_creatable",
       monitor,
       {0, 0, 2, 2},
       videos / "file/sub",
       {},
       "저장 폴더 사용 불가 · Not a directory (os error 20)"},
      {"writer",
       monitor,
       {0, 0, 2, 2},
       videos.path(),
       [] { engine_double().writer_result = hresult::E_INVALIDARG; },
       "인코더를 열 수 없습니다 (0x80070057). 영역이나 형식을 변경하세요."},
      {"loopback",
       monitor,
       {0, 0, 2, 2},
       videos.path(),
       [] { engine_double().loopback_result = static_cast<int32_t>(0x88890004); },
       "PC 소리 장치를 열 수 없습니다 (0x88890004). 장치를 다시 확인하거나 무음을 선택하세요."},
      {"device_name",
       monitor,
       {0, 0, 2, 2},
       videos.path(),
       [] { engine_double().device_name_result = hresult::E_FAIL; },
       "PC 소리 장치를 열 수 없습니다 (0x80004005). 무음으로 시작하거나 장치를 다시 확인하세요."},
  };
  for (const auto& c : cases) {
    // Clears the failure scripted by the previous case, which could otherwise be reported in place
    // of this one.
    reset_engine_double();
    if (c.script) c.script();
    auto checked = precheck_output(c.folder, c.target, c.region, false, true);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
    // Failures after the probe began must clean up as well: only the file written at the start may
    // remain.
    EXPECT_EQ(videos.names(), std::vector<std::string>{"file"}) << c.name;
  }
  // Relative folders must be refused before anything is created, or these would appear in the
  // working directory.
  EXPECT_FALSE(std::filesystem::exists("relative"));
  EXPECT_FALSE(std::filesystem::exists("Videos"));
}

TEST_F(OutputPrecheck, ProbeFileThatCannotBeCreatedNamesItsPath) {
  // A folder that exists but takes no new files, even for root.
  const path folder = "/proc/self";
  auto checked = check(folder);
  ASSERT_FALSE(checked.ok());
  EXPECT_TRUE(checked.error().starts_with("저장 폴더 사용 불가 · ")) << checked.error();
  // The search stops at the fixed prefix because the random part of the name differs on each run.
  EXPECT_NE(checked.error().find(" at path \"/proc/self/.recorder-check-"), std::string::npos)
      << checked.error();
}

}  // namespace
