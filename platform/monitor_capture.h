// Whole-monitor capture: frames of one monitor are pulled one at a time into a single staging
// copy, which always holds the last frame taken.
#pragma once

#include <cstdint>

namespace platform {

// A view of the staging copy: top-down rows, 4 bytes a pixel in memory order B, G, R, unused.
struct FrameView {
  const uint8_t* pixels = nullptr;
  uint32_t stride = 0;
};

class MonitorCapture {
 public:
  enum class Poll {
    none,     // no new frame was pending; the staging copy is unchanged
    staged,   // a new frame was copied into the staging copy
    resized,  // a frame of another size arrived; the staging copy is unchanged
  };

  virtual ~MonitorCapture() = default;

  // Starts delivering frames. Results are HRESULTs.
  virtual int32_t start() = 0;

  // Takes at most one pending frame; copies it into the staging copy when it is width x height.
  virtual int32_t poll(int32_t width, int32_t height, Poll* result) = 0;

  // The staging copy; valid once a poll has answered staged.
  virtual FrameView staged() const = 0;

  // Discards every pending frame.
  virtual int32_t drain() = 0;

  // Makes the next poll take a new frame even when nothing has changed on the screen.
  virtual void request_fresh_frame() = 0;

  // The monitor has gone away: nothing will arrive any more.
  virtual bool closed() = 0;

  // Stops capturing; called once at the end of a recording.
  virtual int32_t close() = 0;
};

}  // namespace platform
