// Copies of a rectangle of the root window through shared memory (through plain image requests
// when no segment can be shared), clipped to the root (what lies outside is black), with the
// pointer blended in on request.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::x11 {

class XShmGrab {
 public:
  // width x height frames on `display`'s default screen. An HRESULT.
  static int32_t create(::Display* display, int32_t width, int32_t height,
                        std::unique_ptr<XShmGrab>* out);
  ~XShmGrab();
  XShmGrab(const XShmGrab&) = delete;
  XShmGrab& operator=(const XShmGrab&) = delete;

  // Copies the rectangle whose top-left corner is (left, top) in root pixels. An HRESULT.
  int32_t grab(int32_t left, int32_t top);

  // Draws the current pointer image into the last copy, its hotspot at the pointer's position;
  // (left, top) is the copy's corner in root pixels.
  void blend_pointer(int32_t left, int32_t top);

  // The last copy: top-down rows of stride() bytes, B, G, R, unused.
  uint8_t* pixels() { return clipped_ ? frame_.data() : shm_pixels(); }
  uint32_t stride() const { return static_cast<uint32_t>(width_) * 4; }

 private:
  XShmGrab(::Display* display, int32_t width, int32_t height);
  uint8_t* shm_pixels() { return reinterpret_cast<uint8_t*>(shm_.shmaddr); }
  // Sets up the shared segment; leaves shared_ clear when the system or the server will not
  // share one. An HRESULT for a screen whose pixels cannot be handed on.
  int32_t share_memory();
  void release_shared();
  int32_t grab_clipped(int32_t left, int32_t top);

  ::Display* display_;
  int32_t width_;
  int32_t height_;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
  bool shared_ = false;
  bool clipped_ = false;
  std::vector<uint8_t> frame_;  // the copy when the rectangle leaves the root, or without sharing
};

}  // namespace platform::x11
