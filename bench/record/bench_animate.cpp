// Keeps the X screen busy the way a desktop is: a detailed still background, a 640 x 360
// "video" whose content changes completely every frame, and a box that moves across the whole
// screen, at 30 frames a second. The server does the drawing, so this program's own CPU stays
// out of the figures.
//
// With --flash SECONDS it also plays a steady sound stream into the default PulseAudio output
// and, every SECONDS, turns the whole screen white for four frames and writes a click into that
// stream the moment the server has painted it. The stream holds 10 ms, so the click is heard
// within 10 ms of the flash and a recording's sound and picture can be lined up afterwards. The
// stream's clock then paces the frames.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kRate = 48'000;
constexpr int kTickFrames = kRate / 30;         // sound frames per picture frame
constexpr int kBlockFrames = kTickFrames / 10;  // written at a time: 3.3 ms

void sleep_ns(int64_t ns) {
  if (ns <= 0) return;
  const timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  nanosleep(&t, nullptr);
}

// A stereo output stream with a 10 ms buffer, so what is written is heard within 10 ms.
pa_simple* open_sound() {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = kRate / 100 * 4;
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* sound = pa_simple_new(nullptr, "bench_animate", PA_STREAM_PLAYBACK, nullptr, "clicks",
                                   &spec, nullptr, &attr, &error);
  if (!sound) std::fprintf(stderr, "no sound: %s\n", pa_strerror(error));
  return sound;
}

}  // namespace

int main(int argc, char** argv) {
  int flash_every = 0;  // seconds; 0: no flashes, no sound
  if (argc >= 3 && std::strcmp(argv[1], "--flash") == 0) flash_every = std::atoi(argv[2]);

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  pa_simple* sound = nullptr;
  if (flash_every > 0 && !(sound = open_sound())) return 1;

  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);

  // The background: fine gradients with some noise, drawn once into a pixmap.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  uint32_t noise = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      pixels[static_cast<size_t>(y) * width + x] =
          ((x * 255 / width) << 16) | ((y * 255 / height) << 8) | ((noise >> 28) * 8);
    }
  }
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
  const Pixmap background = XCreatePixmap(display, root, width, height, 24);
  XPutImage(display, background, gc, image, 0, 0, 0, 0, width, height);
  image->data = nullptr;
  XDestroyImage(image);
  XCopyArea(display, background, root, gc, 0, 0, width, height, 0, 0);

  // The sound of a flash tick: a 5 ms burst at 2 kHz at its start, then silence.
  std::vector<int16_t> click(kTickFrames * 2, 0);
  for (int i = 0; i < kRate / 200; ++i) {
    const auto v = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 2000 * i / kRate));
    click[2 * i] = click[2 * i + 1] = v;
  }

  static const int16_t silence[kBlockFrames * 2] = {};

  int box_x = 0, box_y = 0, dx = 13, dy = 7;
  int flash_left = 0;  // ticks the screen stays white; long enough that no recorder misses it
  for (uint32_t tick = 0;; ++tick) {
    const bool flash = sound && tick > 0 && tick % (30u * static_cast<uint32_t>(flash_every)) == 0;
    if (flash_left > 0 && --flash_left == 0) {
      XCopyArea(display, background, root, gc, 0, 0, width, height, 0, 0);
    }
    if (flash_left > 0) {
      XSync(display, False);
    } else {
      // Erase the box where it was, move it, draw it again.
      XCopyArea(display, background, root, gc, box_x, box_y, 200, 150, box_x, box_y);
      box_x += dx;
      box_y += dy;
      if (box_x < 0 || box_x + 200 > width) dx = -dx, box_x += 2 * dx;
      if (box_y < 0 || box_y + 150 > height) dy = -dy, box_y += 2 * dy;
      XSetForeground(display, gc, 0xE04020);
      XFillRectangle(display, root, gc, box_x, box_y, 200, 150);
      // The "video": the background shifted by a different amount every frame.
      const int shift = static_cast<int>((tick * 37) % 600);
      XCopyArea(display, background, root, gc, shift, shift / 2, 640, 360, 100, 600);
      XSync(display, False);
    }
    if (flash) {
      XSetForeground(display, gc, 0xFFFFFF);
      XFillRectangle(display, root, gc, 0, 0, static_cast<unsigned>(width),
                     static_cast<unsigned>(height));
      XSync(display, False);
      flash_left = 4;
    }

    if (!sound) {
      sleep_ns(33'333'333);
      continue;
    }
    // The tick's sound in small blocks, each written once the buffer has room: the sound clock
    // paces the frames, and a click follows its flash at once.
    for (int block = 0; block < kTickFrames / kBlockFrames; ++block) {
      const int16_t* data = flash ? click.data() + block * kBlockFrames * 2 : silence;
      int error = 0;
      if (pa_simple_write(sound, data, kBlockFrames * 4, &error) < 0) {
        std::fprintf(stderr, "sound write: %s\n", pa_strerror(error));
        return 1;
      }
    }
  }
}
