// Monitors that really change, on an Xorg server of the test's own with the dummy driver (the
// one X server here whose RandR can add monitors and change modes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "private_server.h"
#include "recorder/native/engine.h"
#include "recorder/native/recording_loop.h"
#include "recorder/native/utf16.h"
#include "recording_writer.h"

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
  bool changed = false;
  std::shared_ptr<WriterLog> log;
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

  std::unique_ptr<platform::Display> display;
  ASSERT_GE(platform::open_display(&display), 0);
  ChangeRun run;
  run.log = std::make_shared<WriterLog>();
  RecordingRequest request;
  request.device_id = u"DUMMY1";
  request.monitor_left = 1920;
  request.monitor_width = request.width = 1280;
  request.monitor_height = request.height = 720;
  request.path = u"/tmp/unused.mp4";
  request.context = &run;
  request.control = [](void* context) -> int32_t {
    auto* run = static_cast<ChangeRun*>(context);
    if (!run->changed && run->log->frames.size() >= 10) {
      run->changed = true;
      run_program({"xrandr", "--addmode", "DUMMY1", "1920x1080"});
      run_program({"xrandr", "--output", "DUMMY1", "--mode", "1920x1080"});
    }
    // A recording that is never interrupted stops on its own after 20 s.
    return run->log->frames.size() > 600 ? ControlStop : ControlRun;
  };
  request.progress = [](void*, int64_t, uint8_t) {};
  int32_t interrupted = 0;
  request.interrupted = &interrupted;
  RecordingPlatform platform{*display, platform::monotonic_clock(), nullptr};
  EXPECT_EQ(run_recording(request, platform, recording_writer_factory(run.log)), hresult::S_OK);
  EXPECT_EQ(interrupted, 1);
  EXPECT_TRUE(run.log->finished);
  EXPECT_GE(run.log->frames.size(), 10u);
  EXPECT_LT(run.log->frames.size(), 600u);
}

}  // namespace
