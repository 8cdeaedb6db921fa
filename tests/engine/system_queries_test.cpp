// The small system queries: the monitor list, the Videos folder, capture exclusion, the
// compositor flush.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "private_server.h"
#include "recorder/native/capture_exclusion.h"
#include "recorder/native/engine.h"

namespace {

TEST(VideosFolder, FollowsUserDirsAndFitsExactlyOrFailsUntouched) {
  media_test::TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").string());
  std::filesystem::create_directories(home.path() / "config");

  const auto folder = [] {
    char16_t buffer[32768];
    return get_videos_folder(buffer, 32768) == 1 ? std::optional<std::u16string>(buffer)
                                                 : std::nullopt;
  };
  const std::u16string home16 = home.path().u16string();
  EXPECT_EQ(folder(), home16 + u"/Videos");  // no user-dirs.dirs: the customary folder

  std::ofstream(home.path() / "config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                          "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
                                                          "XDG_VIDEOS_DIR=\"$HOME/비디오\"\n";
  const std::u16string expected = home16 + u"/비디오";
  EXPECT_EQ(folder(), expected);

  std::u16string exact(expected.size() + 1, u'#');
  EXPECT_EQ(get_videos_folder(exact.data(), static_cast<uint32_t>(exact.size())), 1);
  EXPECT_EQ(exact, expected + u'\0');
  std::u16string short_by_one(expected.size(), u'#');
  EXPECT_EQ(get_videos_folder(short_by_one.data(), static_cast<uint32_t>(expected.size())), 0);
  EXPECT_EQ(short_by_one, std::u16string(expected.size(), u'#'));
  EXPECT_EQ(get_videos_folder(nullptr, 0), 0);
}

TEST(CaptureExclusion, OnlyLaterBuildsHonourTheAffinity) {
  struct Case {
    std::optional<uint32_t> build;
    std::optional<uint32_t> affinity;
    bool excluded;
  };
  const Case cases[] = {
      {19040, 0x11, false},        {19041, 0x11, true}, {22631, 0x11, true},
      {22631, 0x01, false},        {22631, 0, false},   {22631, std::nullopt, false},
      {std::nullopt, 0x11, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_excluded(c.build, c.affinity), c.excluded)
        << c.build.value_or(0) << " " << c.affinity.value_or(0);
  }
}

// On a server where nothing else is connected, a listing may be its only client; the list must
// never come back empty while the monitor stays, or a start would be refused for a change that
// did not happen.
TEST(MonitorList, NeverEmptyOnAServerWithoutOtherClients) {
  PrivateServer server("start_xvfb 640x480x24");
  ASSERT_FALSE(server.address().empty());
  ScopedEnv display("DISPLAY", server.address());
  int empty = 0;
  for (int i = 0; i < 200; ++i) {
    int count = 0;
    enum_display_monitors([](const char16_t*, const char16_t*, int32_t, int32_t, int32_t, int32_t,
                             uint8_t, void* user) { ++*static_cast<int*>(user); },
                          &count);
    if (count != 1) ++empty;
  }
  EXPECT_EQ(empty, 0) << "listings of 200 without the one monitor";
}

std::vector<int32_t> monitor_widths() {
  std::vector<int32_t> widths;
  enum_display_monitors(
      [](const char16_t*, const char16_t*, int32_t, int32_t, int32_t width, int32_t, uint8_t,
         void* user) { static_cast<std::vector<int32_t>*>(user)->push_back(width); },
      &widths);
  return widths;
}

// The listing keeps its connection between calls. A server that goes away, and the next one
// that usually takes its display number, must neither end the process nor be answered for by
// the old connection.
TEST(MonitorList, FollowsTheServerThatDisplayNamesNow) {
  {
    PrivateServer first("start_xvfb 640x480x24");
    ASSERT_FALSE(first.address().empty());
    ScopedEnv display("DISPLAY", first.address());
    EXPECT_EQ(monitor_widths(), std::vector<int32_t>{640});
  }
  PrivateServer second("start_xvfb 800x600x24");
  ASSERT_FALSE(second.address().empty());
  ScopedEnv display("DISPLAY", second.address());
  EXPECT_EQ(monitor_widths(), std::vector<int32_t>{800});
  EXPECT_EQ(monitor_widths(), std::vector<int32_t>{800});
}

TEST(CaptureExclusion, NothingIsExcludedOnX) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  EXPECT_EQ(is_excluded_from_capture(0), 0);
  EXPECT_EQ(is_excluded_from_capture(0x200000), 0);
  EXPECT_EQ(flush_dwm(), hresult::S_OK);
}

}  // namespace
