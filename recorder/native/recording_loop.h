// The recording loop behind record_screen, with its platform and its writer handed in, so that
// the same loop runs on the real desktop and on the test doubles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine.h"
#include "loopback_audio.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "writer.h"

// record_screen's arguments, unchanged.
struct RecordingRequest {
  const char16_t* device_id = nullptr;
  int32_t monitor_left = 0;
  int32_t monitor_top = 0;
  int32_t monitor_width = 0;
  int32_t monitor_height = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool cursor = false;
  bool webm = false;
  bool sound = false;
  const char16_t* path = nullptr;
  ControlCallback control = nullptr;
  ProgressCallback progress = nullptr;
  void* context = nullptr;
  int32_t* interrupted = nullptr;
};

struct RecordingPlatform {
  platform::Display& display;
  platform::Clock& clock;
  SoundOpener open_sound;
};

using WriterFactory = std::function<std::unique_ptr<Writer>(
    const char16_t* path, uint32_t width, uint32_t height, bool webm, bool sound)>;

// Frame period pacing constants of the loop, in nanoseconds.
inline constexpr int64_t kFirstFrameTimeout = 5'000'000'000;
inline constexpr int64_t kHealthInterval = 250'000'000;
inline constexpr int64_t kPausedTurn = 10'000'000;
inline constexpr int64_t kWaitingTurn = 3'000'000;

// Records one whole recording; answers S_OK, DEVICE_NOT_CONNECTED, WAIT_TIMEOUT or NO_DATA and
// raises hresult_error for every other failure.
int32_t run_recording(const RecordingRequest& request, RecordingPlatform& platform,
                      const WriterFactory& make_writer);
