// Rectangle grab: copies one rectangle of the screen on demand, with the mouse pointer drawn
// into the copy when asked.
#pragma once

#include <cstdint>

namespace platform {

class RectGrabber {
 public:
  virtual ~RectGrabber() = default;

  // Copies the rectangle; parts of it outside the screen are black. With `cursor`, the pointer
  // is blended in at its hotspot. An HRESULT.
  virtual int32_t grab(bool cursor) = 0;

  // The last copy: top-down rows of width x 4 bytes, B, G, R, unused.
  virtual const uint8_t* pixels() const = 0;
};

}  // namespace platform
