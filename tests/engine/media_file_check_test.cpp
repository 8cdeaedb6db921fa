#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "media_fixtures.h"
#include "platform/media_runtime.h"
#include "recorder/native/engine.h"
#include "recorder/native/hresult_error.h"
#include "recorder/native/writer.h"

namespace {

using media_test::TempDir;

// Writes `frames` frames (and sound) through make_writer; finishes only when asked.
void record(const std::u16string& path, bool webm, int frames, bool finish) {
  auto writer = make_writer(path.c_str(), 64, 48, webm, true);
  media_test::write_recording(*writer, 64, 48, media_test::range(frames), webm ? 960 : 1'600, 0);
  if (finish) writer->finish();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(VerifyMediaFile, AnswersByWhatTheFileHolds) {
  TempDir dir;
  record(dir.file("done.webm"), true, 10, true);
  record(dir.file("done.mp4"), false, 10, true);
  record(dir.file("cut.webm"), true, 30, false);
  // A dropped recording cut short inside its first cluster, before a whole frame was stored.
  {
    std::ifstream in(dir.path() / "cut.webm", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    write_text(dir.path() / "header-only.webm",
               bytes.substr(0, bytes.find("\x1F\x43\xB6\x75") + 20));
  }
  write_text(dir.path() / "text.mp4", "these are not the frames you are looking for\n");
  write_text(dir.path() / "empty.webm", "");
  record(dir.file("cut.mp4"), false, 60, false);
  // A dropped MP4 cut before its first fragment: the header alone.
  {
    std::ifstream in(dir.path() / "cut.mp4", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    write_text(dir.path() / "header-only.mp4", bytes.substr(0, bytes.find("moof") - 4));
  }
  std::filesystem::copy_file(dir.path() / "done.mp4", dir.path() / "halved.mp4");
  std::filesystem::resize_file(dir.path() / "halved.mp4",
                               std::filesystem::file_size(dir.path() / "done.mp4") / 2);

  struct Case {
    const char* file;
    int32_t expected;  // 1: any failure other than "no video data"
  };
  const Case cases[] = {
      {"done.webm", hresult::S_OK},
      {"done.mp4", hresult::S_OK},
      {"cut.webm", hresult::S_OK},  // a dropped WebM writer leaves its clusters readable
      {"cut.mp4", hresult::S_OK},   // and an MP4 one its fragments
      // A finished MP4 keeps its index after the media: cut in half, it is a file type and
      // part of one mdat, with nothing that says what the bytes are.
      {"halved.mp4", 1},
      {"header-only.webm", hresult::MF_E_INVALID_FILE_FORMAT},
      {"header-only.mp4", hresult::MF_E_INVALID_FILE_FORMAT},
      {"text.mp4", 1},
      {"empty.webm", 1},
      {"absent.mp4", hresult_from_errno(ENOENT)},
  };
  for (const auto& c : cases) {
    const int32_t result = verify_media_file(dir.file(c.file).c_str());
    if (c.expected == 1) {
      EXPECT_LT(result, 0) << c.file;
      EXPECT_NE(result, hresult::MF_E_INVALID_FILE_FORMAT) << c.file;
    } else {
      EXPECT_EQ(result, c.expected) << c.file;
    }
  }
  EXPECT_EQ(platform::apartment_depth(), 0);
}

TEST(VerifyMediaFile, RejectsBadPathsAndForeignApartments) {
  const std::u16string unpaired = {u'/', char16_t(0xD801)};
  EXPECT_EQ(verify_media_file(nullptr), hresult::E_INVALIDARG);
  EXPECT_EQ(verify_media_file(unpaired.c_str()), hresult::E_INVALIDARG);
  platform::set_single_threaded_apartment(true);
  EXPECT_EQ(verify_media_file(u"/nonexistent.webm"), hresult::RPC_E_CHANGED_MODE);
  platform::set_single_threaded_apartment(false);
  EXPECT_EQ(platform::apartment_depth(), 0);
}

TEST(ProbeWriter, BuildsTheWriterAndLeavesItsFileUnfinished) {
  TempDir dir;
  EXPECT_EQ(probe_writer(dir.file("probe.webm").c_str(), 1920, 1080, 1, 1), hresult::S_OK);
  EXPECT_EQ(probe_writer(dir.file("probe.mp4").c_str(), 1920, 1080, 0, 1), hresult::S_OK);
  EXPECT_EQ(platform::apartment_depth(), 0);
  // The muxers write nothing before the first frame.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "probe.webm"), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "probe.mp4"), 0u);
}

TEST(ProbeWriter, FailsOnBadInputAndClosesTheMediaSession) {
  TempDir dir;
  const auto missing_webm = dir.file("missing/probe.webm");
  const auto missing_mp4 = dir.file("missing/probe.mp4");
  const auto good = dir.file("probe.mp4");
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t expected;
  };
  const Case cases[] = {
      {"webm in a missing folder", [&] { return probe_writer(missing_webm.c_str(), 64, 48, 1, 1); },
       hresult::E_FAIL},
      {"mp4 in a missing folder", [&] { return probe_writer(missing_mp4.c_str(), 64, 48, 0, 1); },
       hresult_from_errno(ENOENT)},
      {"negative width", [&] { return probe_writer(good.c_str(), -64, 48, 0, 0); },
       hresult::E_INVALIDARG},
      {"odd height", [&] { return probe_writer(good.c_str(), 64, 47, 1, 0); },
       hresult::E_INVALIDARG},
      {"zero size", [&] { return probe_writer(good.c_str(), 0, 0, 0, 0); }, hresult::E_INVALIDARG},
      {"null path", [&] { return probe_writer(nullptr, 64, 48, 1, 0); }, hresult::E_INVALIDARG},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(platform::apartment_depth(), 0) << c.name;
  }
  platform::set_single_threaded_apartment(true);
  EXPECT_EQ(probe_writer(good.c_str(), 64, 48, 0, 0), hresult::RPC_E_CHANGED_MODE);
  platform::set_single_threaded_apartment(false);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "probe.mp4"));
}

}  // namespace
