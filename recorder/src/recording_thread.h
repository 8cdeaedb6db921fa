// The thread that runs one recording through the engine, names the file and records the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "monitors.h"
#include "recorder.h"
#include "region.h"
#include "result.h"

// Everything the thread needs; it owns all of it, the Recorder copy included.
struct RecordingInputs {
  Monitor monitor;
  // Width and height already even.
  Region region;
  bool cursor = false;
  bool webm = false;
  bool sound = false;
  std::filesystem::path partial;
  std::filesystem::path folder;
  std::string stem;
  std::string extension;
  Recorder recorder;
};

void recording_thread(RecordingInputs inputs);

// Renames the partial file to the first free final name in `folder`, never replacing a file.
// `before_rename`, when given, is called with each free name just before the rename to it is
// tried; names that are taken already are passed over without it.
Result<std::filesystem::path> finalize_output(
    const std::filesystem::path& partial, const std::filesystem::path& folder,
    const std::string& stem, const std::string& extension,
    const std::function<void(const std::filesystem::path&)>& before_rename = {});

// The engine's callbacks; `context` is the thread's Recorder. A failure inside them ends the
// program: nothing may unwind into the engine.
std::int32_t control_poll_callback(void* context) noexcept;
void progress_callback(void* context, std::int64_t frames_written,
                       std::uint8_t audio_failed) noexcept;
