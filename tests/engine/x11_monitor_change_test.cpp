// Monitors that really change, on an Xorg server of the test's own with the dummy driver (the
// one X server here whose RandR can add monitors and change modes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "media_fixtures.h"
#include "private_server.h"
#include "recorder/native/engine.h"
#include "recorder/native/utf16.h"

namespace {

struct Reported {
  std::string id;
  std::string name;
  int32_t left, top, width, height;
  bool primary;
  bool operator==(const Reported&) const = default;
};

std::vector<Reported> list_monitors() {
  std::vector<Reported> all;
  enum_display_monitors(
      [](const char16_t* id, const char16_t* name, int32_t left, int32_t top, int32_t width,
         int32_t height, uint8_t primary, void* user) {
        static_cast<std::vector<Reported>*>(user)->push_back(
            {utf16::to_utf8(id).value_or("?"), utf16::to_utf8(name).value_or("?"), left, top, width,
             height, primary != 0});
      },
      &all);
  return all;
}

struct ChangeRun {
  int64_t frames = 0;
  bool changed = false;
};

TEST(XorgDummy, SecondMonitorListedAndItsModeChangeInterruptsTheRecording) {
  PrivateServer server("start_xorg_dummy");
  ASSERT_FALSE(server.address().empty()) << "no private Xorg";
  ScopedEnv display_env("DISPLAY", server.address());
  ASSERT_EQ(run_program({"xrandr", "--addmode", "DUMMY1", "1280x720"}), 0);
  ASSERT_EQ(
      run_program({"xrandr", "--output", "DUMMY1", "--mode", "1280x720", "--right-of", "DUMMY0"}),
      0);

  const std::vector<Reported> expected = {{"DUMMY0", "DUMMY0", 0, 0, 1920, 1080, true},
                                          {"DUMMY1", "DUMMY1", 1920, 0, 1280, 720, false}};
  EXPECT_EQ(list_monitors(), expected);

  // A whole-monitor recording of the second monitor, through the engine's entry; its mode
  // changes after ten frames.
  media_test::TempDir dir;
  const std::u16string path = dir.file("second.mp4");
  ChangeRun run;
  int32_t interrupted = 0;
  const int32_t result = record_screen(
      u"DUMMY1", 1920, 0, 1280, 720, 0, 0, 1280, 720, 1, 0, 0, path.c_str(),
      [](void* context) -> int32_t {
        auto* run = static_cast<ChangeRun*>(context);
        if (!run->changed && run->frames >= 10) {
          run->changed = true;
          run_program({"xrandr", "--addmode", "DUMMY1", "1920x1080"});
          run_program({"xrandr", "--output", "DUMMY1", "--mode", "1920x1080"});
        }
        // A recording that is never interrupted stops on its own after 20 s.
        return run->frames > 600 ? ControlStop : ControlRun;
      },
      [](void* context, int64_t frames, uint8_t) {
        static_cast<ChangeRun*>(context)->frames = frames;
      },
      &run, &interrupted);
  EXPECT_EQ(result, hresult::S_OK);
  EXPECT_EQ(interrupted, 1);
  EXPECT_GE(run.frames, 10);
  EXPECT_LT(run.frames, 600);
  EXPECT_EQ(verify_media_file(path.c_str()), hresult::S_OK);
  const auto probed = media_test::probe(dir.path() / "second.mp4");
  ASSERT_NE(media_test::stream_of(probed, "video"), nullptr);
  EXPECT_EQ((*media_test::stream_of(probed, "video"))["width"], 1280);
}

}  // namespace
