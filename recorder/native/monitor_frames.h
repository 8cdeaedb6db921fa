// The whole-monitor screen source: frames are pulled one per turn into a single staging copy,
// and the last copy is written again whenever nothing new arrived.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display.h"
#include "writer.h"

class MonitorFrames {
 public:
  // Raises the platform's HRESULT when the monitor cannot be captured.
  MonitorFrames(platform::Display& display, platform::MonitorHandle monitor, int32_t width,
                int32_t height, bool cursor);

  void start();

  // The monitor went away under the capture.
  bool closed();

  // A frame has been staged at least once.
  bool staged() const { return staged_; }

  // Takes at most one pending frame; false when a frame of another size arrived.
  bool poll(int32_t width, int32_t height);

  // Writes the staged copy under `index`.
  void deliver(Writer& writer, int32_t width, int32_t height, int64_t index);

  // Discards pending frames.
  void drain();

  // Discards pending frames and makes the next poll take the screen as it is now, so the first
  // frame after a pause never shows the screen from before it.
  void resume();

  // Ends capturing (end of a recording).
  void close();

 private:
  std::unique_ptr<platform::MonitorCapture> capture_;
  bool staged_ = false;
};
