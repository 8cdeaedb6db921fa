// System errors reach the user as the Windows codes of the same meaning, and a full disk is told
// as one by both writers.
#include "platform/windows_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "media_fixtures.h"
#include "recorder/native/engine.h"
#include "recorder/native/utf16.h"
#include "recorder/native/writer.h"
#include "tests/support/scratch_mount.h"

namespace {

TEST(WindowsError, EachSystemErrorIsTheWindowsCodeOfTheSameMeaning) {
  const struct {
    int error;
    uint32_t code;
  } cases[] = {
      {ENOSPC, 0x80070070},  // ERROR_DISK_FULL, not 0x8007001C (ERROR_OUT_OF_PAPER)
      {EDQUOT, 0x80070070},    {ENOENT, 0x80070002},
      {ENOTDIR, 0x80070003},   {EACCES, 0x80070005},
      {EROFS, 0x80070013},     {EEXIST, 0x80070050},
      {EXDEV, 0x80070011},     {ENOMEM, 0x8007000E},
      {EINVAL, 0x80070057},    {EFBIG, 0x800700DF},
      {EIO, 0x8007045D},       {0, 0x80004005},  // a failure that gave no reason is still a failure
      {EHWPOISON, 0x80004005},  // no Windows partner: E_FAIL rather than a code meaning another
                                // thing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(platform::hresult_from_errno(c.error)), c.code) << c.error;
  }
}

struct Format {
  const char* name;
  bool webm;
  size_t sound_chunk;  // sample frames per chunk, as the recording loop sends them
};

class FullDiskCode : public ::testing::TestWithParam<Format> {};

TEST_P(FullDiskCode, WriterReportsTheDiskFull) {
  media_test::TempDir dir;
  const std::filesystem::path disk = dir.path() / "disk";
  ScratchMount mount(disk, 512);
  ASSERT_TRUE(mount.mounted()) << mount.why();
  const std::u16string file =
      *utf16::from_utf8((disk / (GetParam().webm ? "full.webm" : "full.mp4")).string());
  constexpr uint32_t kWidth = 320;
  constexpr uint32_t kHeight = 240;
  int32_t code = hresult::S_OK;
  const auto chunk = static_cast<int64_t>(GetParam().sound_chunk);
  int64_t position = 0;
  {
    auto writer = make_writer(file.c_str(), kWidth, kHeight, GetParam().webm, true);
    for (int64_t index = 0; index < 30 * 120 && code == hresult::S_OK; ++index) {
      code = media_test::code_of([&] {
        media_test::write_recording(*writer, kWidth, kHeight, {index}, 0, 0);
        // The sound up to this frame's end, as the recording loop sends it.
        while ((position + chunk) * 30 <= (index + 1) * 48'000) {
          writer->audio(media_test::tone(position, GetParam().sound_chunk), position);
          position += chunk;
        }
      });
    }
    if (code == hresult::S_OK) code = media_test::code_of([&] { writer->finish(); });
  }
  EXPECT_EQ(static_cast<uint32_t>(code), 0x80070070u);
}

INSTANTIATE_TEST_SUITE_P(Writers, FullDiskCode,
                         ::testing::Values(Format{"Mp4", false, 1'600}, Format{"Webm", true, 960}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
