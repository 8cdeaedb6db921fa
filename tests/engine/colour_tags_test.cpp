// Both files say how their picture was made from the screen's RGB, so that a player that
// follows the tags shows the colours that were on screen.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "recorder/native/writer.h"

namespace {

using media_test::TempDir;

constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 128;
constexpr int kFrames = 20;

struct Rgb {
  int r, g, b;
};

// Four flat patches side by side, each 64 pixels wide.
constexpr std::array<Rgb, 4> kPatches = {
    {{200, 60, 30}, {40, 150, 220}, {128, 128, 128}, {250, 240, 20}}};

std::vector<uint8_t> patch_frame() {
  std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const Rgb& c = kPatches[x / 64];
      uint8_t* pixel = &frame[(size_t{y} * kWidth + x) * 4];
      pixel[0] = static_cast<uint8_t>(c.b);
      pixel[1] = static_cast<uint8_t>(c.g);
      pixel[2] = static_cast<uint8_t>(c.r);
      pixel[3] = 0xFF;
    }
  }
  return frame;
}

// Y'CbCr back to R'G'B' with the matrix and the range that the file names; nothing is assumed
// for a tag the file does not carry.
std::optional<Rgb> to_rgb(int y, int u, int v, const std::string& matrix,
                          const std::string& range) {
  double kr = 0, kb = 0;
  if (matrix == "smpte170m" || matrix == "bt470bg") {
    kr = 0.299, kb = 0.114;
  } else if (matrix == "bt709") {
    kr = 0.2126, kb = 0.0722;
  } else {
    return std::nullopt;
  }
  double luma = 0, cb = 0, cr = 0;
  if (range == "tv") {
    luma = (y - 16) / 219.0, cb = (u - 128) / 224.0, cr = (v - 128) / 224.0;
  } else if (range == "pc") {
    luma = y / 255.0, cb = (u - 128) / 255.0, cr = (v - 128) / 255.0;
  } else {
    return std::nullopt;
  }
  const double kg = 1 - kr - kb;
  const double r = luma + 2 * (1 - kr) * cr;
  const double b = luma + 2 * (1 - kb) * cb;
  const double g = (luma - kr * r - kb * b) / kg;
  auto channel = [](double value) { return static_cast<int>(std::lround(value * 255.0)); };
  return Rgb{channel(r), channel(g), channel(b)};
}

struct Format {
  const char* name;
  bool webm;
};

class ColourTags : public testing::TestWithParam<Format> {};

TEST_P(ColourTags, NameTheConversionAndDecodeBackToTheScreensColours) {
  const bool webm = GetParam().webm;
  TempDir dir;
  const std::string name = webm ? "flat.webm" : "flat.mp4";
  const auto file = dir.path() / name;
  {
    auto writer = make_writer(dir.file(name).c_str(), kWidth, kHeight, webm, false);
    const auto frame = patch_frame();
    for (int index = 0; index < kFrames; ++index)
      writer->video(frame.data(), kWidth * 4, kWidth, kHeight, index);
    writer->finish();
  }

  // The stream's tags, as ffprobe reads them from the file.
  const auto probed = media_test::probe(file);
  const auto* video = media_test::stream_of(probed, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->value("color_range", ""), "tv");
  EXPECT_EQ(video->value("color_space", ""), "smpte170m");
  EXPECT_EQ(video->value("color_transfer", ""), "iec61966-2-1");
  EXPECT_EQ(video->value("color_primaries", ""), "bt709");

  if (!webm) {
    // H.264 carries the same in its own headers, which a decoder reports per picture...
    const auto frames = media_test::run({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                         "-read_intervals", "%+#1", "-show_entries",
                                         "frame=color_range,color_space,color_transfer,"
                                         "color_primaries",
                                         "-of", "json", file.string()});
    const auto first = nlohmann::json::parse(frames.out)["frames"].at(0);
    EXPECT_EQ(first.value("color_range", ""), "tv");
    EXPECT_EQ(first.value("color_space", ""), "smpte170m");
    EXPECT_EQ(first.value("color_transfer", ""), "iec61966-2-1");
    EXPECT_EQ(first.value("color_primaries", ""), "bt709");
    // ...and the container in its colour box: nclx with primaries 1, transfer 13, matrix 6 and
    // the full-range bit clear.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t colr = bytes.find("colrnclx");
    ASSERT_NE(colr, std::string::npos);
    const std::string expected("\x00\x01\x00\x0D\x00\x06\x00", 7);
    EXPECT_EQ(bytes.substr(colr + 8, 7), expected);
  }

  // The last picture as the decoder gives it, planes untouched.
  const auto raw = media_test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0",
                                    "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  const size_t luma_size = size_t{kWidth} * kHeight;
  const size_t picture_size = luma_size * 3 / 2;
  ASSERT_EQ(raw.out.size(), picture_size * kFrames);
  const auto* last =
      reinterpret_cast<const uint8_t*>(raw.out.data()) + picture_size * (kFrames - 1);
  for (size_t i = 0; i < kPatches.size(); ++i) {
    SCOPED_TRACE(i);
    const uint32_t x = 64 * static_cast<uint32_t>(i) + 32;
    const uint32_t y = kHeight / 2;
    const int luma = last[y * kWidth + x];
    const int u = last[luma_size + (y / 2) * (kWidth / 2) + x / 2];
    const int v = last[luma_size + luma_size / 4 + (y / 2) * (kWidth / 2) + x / 2];
    const auto rgb =
        to_rgb(luma, u, v, video->value("color_space", ""), video->value("color_range", ""));
    ASSERT_TRUE(rgb.has_value()) << "the file does not say how to turn its picture into RGB";
    EXPECT_NEAR(rgb->r, kPatches[i].r, 3);
    EXPECT_NEAR(rgb->g, kPatches[i].g, 3);
    EXPECT_NEAR(rgb->b, kPatches[i].b, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, ColourTags,
                         testing::Values(Format{"Mp4", false}, Format{"WebM", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
