// What the writer and file-check tests share: a scratch folder, synthetic frames and sound, and
// ffprobe/ffmpeg run on the files the writers leave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "recorder/native/writer.h"

namespace media_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::u16string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A BGRA frame of `width` x `height` with rows `stride` bytes apart: gradients and a bright box
// that move with `index`; padding bytes hold a marker that no frame pixel takes.
std::vector<uint8_t> moving_frame(uint32_t width, uint32_t height, uint32_t stride, int64_t index);

// `frames` stereo sample frames of a 440 Hz tone starting at sample frame `position`.
std::vector<int16_t> tone(int64_t position, size_t frames);

// The frame indices 0 to count - 1.
std::vector<int64_t> range(int64_t count);

// Writes the moving pattern at `indices`, rows `row_padding` bytes longer than the pixels, and,
// when `sound_chunk` is not 0, the tone in chunks of that many sample frames, following the
// frames as the recording loop writes it.
void write_recording(Writer& writer, uint32_t width, uint32_t height,
                     const std::vector<int64_t>& indices, size_t sound_chunk, uint32_t row_padding);

// The result code an engine entry gives for `body`: S_OK, or what it threw.
int32_t code_of(const std::function<void()>& body);

struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs a program with its arguments (no shell); standard output is captured, errors dropped.
CommandResult run(const std::vector<std::string>& argv);

// ffprobe's JSON for the file's streams and format; `count_frames` decodes to count frames.
// Empty (null) when ffprobe rejects the file.
nlohmann::json probe(const std::filesystem::path& file, bool count_frames = false);

// Presentation times (seconds) of the packets of the file's first stream of `type` ("video",
// "audio"), in file order.
std::vector<double> packet_times(const std::filesystem::path& file, const std::string& type);

// Presentation times (seconds) of the frames that the file's first stream of `type` decodes to,
// in decoding order; a damaged tail ends the list without failing it.
std::vector<double> decoded_times(const std::filesystem::path& file, const std::string& type);

// Root mean square of the file's decoded sound as 16-bit stereo samples.
double sound_rms(const std::filesystem::path& file);

// The length GStreamer's discoverer gives the file, in seconds; -1 without one.
double discovered_duration(const std::filesystem::path& file);

// The first stream of the given codec type, or null.
const nlohmann::json* stream_of(const nlohmann::json& probed, const std::string& type);

}  // namespace media_test
