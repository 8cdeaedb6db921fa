#include "xshm_grab.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "x_connection.h"

namespace platform::x11 {
namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057);
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000E);

// The frames are handed on as B, G, R, unused bytes: the screen must store its pixels that way.
bool is_bgrx(::Display* display, const XImage* image) {
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
         visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
}

// A shared-memory image header owns only itself, never the segment.
struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

uint8_t blend_channel(uint32_t source, uint32_t dest, uint32_t alpha) {
  // Source is premultiplied: out = src + dst * (1 - alpha).
  const uint32_t value = source + (dest * (255 - alpha) + 127) / 255;
  return static_cast<uint8_t>(std::min<uint32_t>(value, 255));
}

}  // namespace

XShmGrab::XShmGrab(::Display* display, int32_t width, int32_t height)
    : display_(display), width_(width), height_(height) {
  shm_.shmid = -1;
  shm_.shmaddr = reinterpret_cast<char*>(-1);
}

int32_t XShmGrab::create(::Display* display, int32_t width, int32_t height,
                         std::unique_ptr<XShmGrab>* out) {
  if (width <= 0 || height <= 0) return kInvalidArg;
  std::unique_ptr<XShmGrab> grab(new XShmGrab(display, width, height));
  // Shared memory spares every frame a trip through the connection, but the system can refuse
  // a segment (its limits on segments or on shared memory reached) and a server can refuse to
  // share one: the capture then goes on through plain image requests, at some cost per frame.
  if (const int32_t shared = grab->share_memory(); shared < 0) return shared;
  if (!grab->shared_) {
    grab->release_shared();
    // The plain requests must hand over the same pixel layout.
    ErrorTrap trap(display);
    std::unique_ptr<XImage, ImageDeleter> probe(
        XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap));
    if (!probe || !is_bgrx(display, probe.get())) return kFail;
  }
  *out = std::move(grab);
  return 0;
}

int32_t XShmGrab::share_memory() {
  if (!XShmQueryExtension(display_)) return 0;
  const int screen = DefaultScreen(display_);
  image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                           static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, nullptr,
                           &shm_, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
  if (!image_) return 0;
  if (!is_bgrx(display_, image_) || image_->bytes_per_line != width_ * 4) return kFail;

  const size_t bytes = static_cast<size_t>(image_->bytes_per_line) * height_;
  shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm_.shmid < 0) return 0;
  shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
  if (shm_.shmaddr == reinterpret_cast<char*>(-1)) return 0;
  image_->data = shm_.shmaddr;
  shm_.readOnly = False;

  ErrorTrap trap(display_);
  const bool attached = XShmAttach(display_, &shm_) && trap.sync() == 0;
  // Once both sides are attached the segment can go: it lives until the last detach.
  shmctl(shm_.shmid, IPC_RMID, nullptr);
  attached_ = attached;
  shared_ = attached;
  return 0;
}

void XShmGrab::release_shared() {
  if (attached_) {
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    attached_ = false;
  }
  if (image_) XDestroyImage(image_);
  image_ = nullptr;
  if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
  shm_.shmaddr = reinterpret_cast<char*>(-1);
  if (shm_.shmid >= 0) shmctl(shm_.shmid, IPC_RMID, nullptr);
  shm_.shmid = -1;
}

XShmGrab::~XShmGrab() { release_shared(); }

int32_t XShmGrab::grab(int32_t left, int32_t top) {
  // The root can shrink between a look at its size and the copy (a mode change): one more try
  // with a fresh look, then the failure stands.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (grab_clipped(left, top) == 0) return 0;
  }
  return kFail;
}

int32_t XShmGrab::grab_clipped(int32_t left, int32_t top) {
  Window root = DefaultRootWindow(display_), ignored_root = 0;
  int rx = 0, ry = 0;
  unsigned root_width = 0, root_height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display_, root, &ignored_root, &rx, &ry, &root_width, &root_height, &border,
                    &depth)) {
    return kFail;
  }
  const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{left} + width_, root_width);
  const int64_t y1 = std::min<int64_t>(int64_t{top} + height_, root_height);
  const bool whole = x0 == left && y0 == top && x1 - x0 == width_ && y1 - y0 == height_;

  ErrorTrap trap(display_);
  if (whole && shared_) {
    clipped_ = false;
    return XShmGetImage(display_, root, image_, left, top, AllPlanes) ? 0 : kFail;
  }

  clipped_ = true;
  const size_t frame_bytes = static_cast<size_t>(width_) * height_ * 4;
  if (whole) {
    frame_.resize(frame_bytes);  // every byte is copied over
  } else {
    frame_.assign(frame_bytes, 0);
  }
  if (x1 <= x0 || y1 <= y0) return 0;  // wholly outside: all black
  const int cw = static_cast<int>(x1 - x0), ch = static_cast<int>(y1 - y0);
  const int screen = DefaultScreen(display_);
  std::unique_ptr<XImage, ImageDeleter> part;
  if (shared_) {
    // A second image header over the same segment, the size of the visible part.
    part.reset(XShmCreateImage(display_, DefaultVisual(display_, screen),
                               static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                               shm_.shmaddr, &shm_, static_cast<unsigned>(cw),
                               static_cast<unsigned>(ch)));
    if (!part) return kOutOfMemory;
    if (!XShmGetImage(display_, root, part.get(), static_cast<int>(x0), static_cast<int>(y0),
                      AllPlanes)) {
      return kFail;
    }
  } else {
    part.reset(XGetImage(display_, root, static_cast<int>(x0), static_cast<int>(y0),
                         static_cast<unsigned>(cw), static_cast<unsigned>(ch), AllPlanes, ZPixmap));
    if (!part || !is_bgrx(display_, part.get())) return kFail;
  }
  const auto* from = reinterpret_cast<const uint8_t*>(part->data);
  for (int row = 0; row < ch; ++row) {
    std::memcpy(frame_.data() + ((y0 - top + row) * width_ + (x0 - left)) * 4,
                from + static_cast<size_t>(row) * part->bytes_per_line,
                static_cast<size_t>(cw) * 4);
  }
  return 0;
}

void XShmGrab::blend_pointer(int32_t left, int32_t top) {
  std::unique_ptr<XFixesCursorImage, decltype(&XFree)> cursor(
      XFixesGetCursorImage(display_), [](void* p) { return p ? XFree(p) : 0; });
  if (!cursor || !cursor->pixels) return;
  const int64_t origin_x = int64_t{cursor->x} - cursor->xhot - left;
  const int64_t origin_y = int64_t{cursor->y} - cursor->yhot - top;
  uint8_t* frame = pixels();
  for (int cy = 0; cy < cursor->height; ++cy) {
    const int64_t y = origin_y + cy;
    if (y < 0 || y >= height_) continue;
    for (int cx = 0; cx < cursor->width; ++cx) {
      const int64_t x = origin_x + cx;
      if (x < 0 || x >= width_) continue;
      // XFixes hands out premultiplied ARGB, one pixel per unsigned long.
      const auto argb = static_cast<uint32_t>(cursor->pixels[cy * cursor->width + cx]);
      const uint32_t alpha = argb >> 24;
      if (alpha == 0 && (argb & 0xFFFFFF) == 0) continue;
      uint8_t* p = frame + (y * width_ + x) * 4;
      p[0] = blend_channel(argb & 0xFF, p[0], alpha);
      p[1] = blend_channel((argb >> 8) & 0xFF, p[1], alpha);
      p[2] = blend_channel((argb >> 16) & 0xFF, p[2], alpha);
    }
  }
}

}  // namespace platform::x11
