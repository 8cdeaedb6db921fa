#include "private_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Whether a running process has `text` in its command line.
bool process_mentions(const std::string& text) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Servers started from a command substitution are not the helper shell's children; they must
// still go with the object, or every test run would leave servers behind.
TEST(PrivateServer, StopsWhatItStartedWhenItGoes) {
  std::string folder;
  {
    PrivateServer server("start_pulseaudio", "test -S \"${address#unix:}\"");
    ASSERT_EQ(server.address().rfind("unix:", 0), 0u) << server.address();
    folder = std::filesystem::path(server.address().substr(5)).parent_path().string();
    EXPECT_TRUE(process_mentions(folder + "/default.pa"));
  }
  EXPECT_FALSE(process_mentions(folder + "/default.pa"));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(PrivateServer, NoAddressWhenThePreparationFails) {
  PrivateServer server("start_pulseaudio", "false");
  EXPECT_EQ(server.address(), "");
}

}  // namespace
