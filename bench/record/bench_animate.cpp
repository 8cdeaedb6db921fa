// Keeps the X screen busy the way a desktop is: a detailed still background, a 640 x 360
// "video" whose content changes completely every frame, and a box that moves across the whole
// screen, at 30 frames a second. The server does the drawing, so this program's own CPU stays
// out of the figures.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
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

  int box_x = 0, box_y = 0, dx = 13, dy = 7;
  for (uint32_t tick = 0;; ++tick) {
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
    const timespec frame{0, 33'333'333};
    nanosleep(&frame, nullptr);
  }
}
