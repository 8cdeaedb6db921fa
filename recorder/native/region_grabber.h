// The screen source for a region smaller than its monitor: one copy of the rectangle per written
// frame, with the pointer drawn into the copy when asked.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display.h"

class RegionGrabber {
 public:
  // The rectangle in desktop pixels. Raises the platform's HRESULT.
  RegionGrabber(platform::Display& display, int32_t left, int32_t top, int32_t width,
                int32_t height);

  // Copies the rectangle and answers its pixels: rows of width x 4 bytes, valid until the next
  // grab.
  const uint8_t* grab(bool cursor);

 private:
  std::unique_ptr<platform::RectGrabber> grabber_;
};
