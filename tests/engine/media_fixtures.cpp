#include "media_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "child_process.h"
#include "recorder/native/entry_guard.h"
#include "recorder/native/loopback_audio.h"
#include "recorder/native/utf16.h"

namespace media_test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::u16string TempDir::file(const std::string& name) const {
  return *utf16::from_utf8((path_ / name).string());
}

std::vector<uint8_t> moving_frame(uint32_t width, uint32_t height, uint32_t stride, int64_t index) {
  std::vector<uint8_t> frame(size_t{stride} * height, 0xA5);
  const auto shift = static_cast<uint32_t>(index * 8);
  const uint32_t box = width / 4;
  const uint32_t box_x = static_cast<uint32_t>(index * 6) % (width - box);
  const uint32_t box_y = height / 3;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = frame.data() + size_t{y} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      const bool in_box = x >= box_x && x < box_x + box && y >= box_y && y < box_y + box;
      row[4 * x + 0] = in_box ? 240 : static_cast<uint8_t>((x + shift) & 0xFF);
      row[4 * x + 1] = in_box ? 240 : static_cast<uint8_t>((y * 2 + shift) & 0xFF);
      row[4 * x + 2] = in_box ? 40 : static_cast<uint8_t>(((x ^ y) + shift / 2) & 0xFF);
      row[4 * x + 3] = 0xFF;
    }
  }
  return frame;
}

std::vector<int16_t> tone(int64_t position, size_t frames) {
  std::vector<int16_t> samples(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(position + static_cast<int64_t>(i)) / 48'000.0;
    const auto value = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * t));
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  return samples;
}

std::vector<int64_t> range(int64_t count) {
  std::vector<int64_t> indices(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) indices[static_cast<size_t>(i)] = i;
  return indices;
}

void write_recording(Writer& writer, uint32_t width, uint32_t height,
                     const std::vector<int64_t>& indices, size_t sound_chunk,
                     uint32_t row_padding) {
  const uint32_t stride = width * 4 + row_padding;
  int64_t position = 0;
  const auto chunk = static_cast<int64_t>(sound_chunk);
  const auto write_chunk = [&] {
    writer.audio(tone(position, sound_chunk), position);
    position += chunk;
  };
  // In the recording loop's order: the sound follows the frames, each chunk once its time and
  // the jitter allowance after it have passed, and the rest comes after the last frame.
  for (int64_t index : indices) {
    while (chunk != 0 &&
           (position + chunk) * 30 <= index * 48'000 - LoopbackAudio::kJitterAllowance * 30) {
      write_chunk();
    }
    const auto frame = moving_frame(width, height, stride, index);
    writer.video(frame.data(), stride, width, height, index);
  }
  const int64_t end = indices.empty() ? 0 : indices.back() + 1;
  while (chunk != 0 && position * 30 < end * 48'000) write_chunk();
}

int32_t code_of(const std::function<void()>& body) {
  return guarded_entry([&] {
    body();
    return hresult::S_OK;
  });
}

CommandResult run(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int child = spawn(argv, pipe_fds[1]);
  close(pipe_fds[1]);
  if (child < 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("fork failed");
  }
  CommandResult result;
  char buffer[65536];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
  close(pipe_fds[0]);
  result.status = exit_status(child);
  return result;
}

nlohmann::json probe(const std::filesystem::path& file, bool count_frames) {
  std::vector<std::string> argv = {"ffprobe",      "-v",  "error", "-show_streams",
                                   "-show_format", "-of", "json"};
  if (count_frames) argv.push_back("-count_frames");
  argv.push_back(file.string());
  const CommandResult result = run(argv);
  if (result.status != 0) return nullptr;
  return nlohmann::json::parse(result.out);
}

std::vector<double> packet_times(const std::filesystem::path& file, const std::string& type) {
  const CommandResult result =
      run({"ffprobe", "-v", "error", "-select_streams", type.substr(0, 1) + ":0", "-show_entries",
           "packet=pts_time", "-of", "json", file.string()});
  std::vector<double> times;
  if (result.status != 0) return times;
  const auto parsed = nlohmann::json::parse(result.out);
  for (const auto& packet : parsed["packets"])
    times.push_back(std::stod(packet["pts_time"].get<std::string>()));
  return times;
}

std::vector<double> decoded_times(const std::filesystem::path& file, const std::string& type) {
  const CommandResult result =
      run({"ffprobe", "-v", "quiet", "-select_streams", type.substr(0, 1) + ":0", "-show_entries",
           "frame=pts_time", "-of", "csv=p=0", file.string()});
  std::vector<double> times;
  size_t start = 0;
  for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = result.out.substr(start, end - start);
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
  }
  return times;
}

double sound_rms(const std::filesystem::path& file) {
  const CommandResult result = run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0",
                                    "-f", "s16le", "-ac", "2", "-ar", "48000", "-"});
  const size_t count = result.out.size() / 2;
  if (result.status != 0 || count == 0) return 0.0;
  const auto* samples = reinterpret_cast<const int16_t*>(result.out.data());
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

double discovered_duration(const std::filesystem::path& file) {
  // "Duration: H:MM:SS.fraction"
  const auto out = run({"gst-discoverer-1.0", file.string()}).out;
  const size_t at = out.find("Duration: ");
  if (at == std::string::npos) return -1;
  int hours = 0;
  int minutes = 0;
  double seconds = 0;
  if (std::sscanf(out.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return -1;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

const nlohmann::json* stream_of(const nlohmann::json& probed, const std::string& type) {
  if (!probed.is_object() || !probed.contains("streams")) return nullptr;
  for (const auto& stream : probed["streams"])
    if (stream.value("codec_type", "") == type) return &stream;
  return nullptr;
}

}  // namespace media_test
