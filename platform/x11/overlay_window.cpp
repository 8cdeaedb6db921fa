// Overlay windows over raw Xlib: override-redirect windows (no window manager decorates or
// moves them), XShape for their outline and for click-through, Xft and XRender for drawing.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/x11/overlay_x11.h"

namespace platform::x11 {
namespace {

// Creates overlay windows and carries out their showing, shaping, capture and painting.
// create_window makes the X window and wraps it in an object that registers itself with the
// display; destroy undoes both and sets id_ to 0, after which the operations send nothing to X.
// Drawing is deferred: invalidate marks the window, and the display later calls paint, which hands
// the window procedure a painter over an off-screen buffer. A translucent window without a
// compositor can instead blend with a picture of the screen taken at creation.
constexpr long kEventMask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            KeyPressMask | EnterWindowMask;

// Multiplying by 257 spreads 8 bits over 16 exactly: 255 becomes 65535 and 128 becomes 32896.
// XRender expects colours already multiplied by alpha, which is not done here; the callers that
// pass an alpha use black, where it makes no difference.
XRenderColor render_colour(Rgb c, uint8_t alpha = 255) {
  return XRenderColor{
      static_cast<unsigned short>(c.r * 257), static_cast<unsigned short>(c.g * 257),
      static_cast<unsigned short>(c.b * 257), static_cast<unsigned short>(alpha * 257)};
}

// X geometry is 16-bit: anything beyond cannot be a window.
bool fits_x11(const OverlayRect& r) {
  constexpr int32_t lo = std::numeric_limits<int16_t>::min();
  constexpr int32_t hi = std::numeric_limits<int16_t>::max();
  // Width and height must be 1 to 32767, since X refuses a window of zero size, and the origin
  // must lie within -32768 to 32767.
  return r.width() >= 1 && r.height() >= 1 && r.width() <= hi && r.height() <= hi && r.left >= lo &&
         r.left <= hi && r.top >= lo && r.top <= hi;
}

// Serves a single Paint message. It borrows the draw, its picture and the font and frees none of
// them; with a null font, text is skipped while fills still work.
class X11Painter final : public OverlayPainter {
 public:
  X11Painter(X11OverlayDisplay& display, XftDraw* draw, XftFont* font)
      : display_(display), draw_(draw), picture_(XftDrawPicture(draw)), font_(font) {}

  void fill(const OverlayRect& r, Rgb colour) override {
    if (r.empty()) return;
    const XRenderColor c = render_colour(colour);
    XRenderFillRectangle(display_.xdisplay(), PictOpSrc, picture_, &c, r.left, r.top,
                         static_cast<unsigned>(r.width()), static_cast<unsigned>(r.height()));
  }

  void frame(const OverlayRect& r, Rgb colour) override {
    if (r.empty()) return;
    // The strips lie inside the rectangle, as right and bottom are exclusive: for {0, 0, 10, 10}
    // they are rows 0 and 9 and columns 0 and 9.
    fill({r.left, r.top, r.right, r.top + 1}, colour);
    fill({r.left, r.bottom - 1, r.right, r.bottom}, colour);
    fill({r.left, r.top, r.left + 1, r.bottom}, colour);
    fill({r.right - 1, r.top, r.right, r.bottom}, colour);
  }

  void text(OverlayPoint top_left, Rgb colour, std::string_view utf8) override {
    // Xft places text by its baseline, so the ascent turns the top edge into one.
    draw_text(top_left.x, top_left.y + (font_ ? font_->ascent : 0), colour, utf8);
  }

  void text_centred(const OverlayRect& r, Rgb colour, std::string_view utf8) override {
    if (font_ == nullptr) return;
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display_.xdisplay(), font_, bytes(utf8), static_cast<int>(utf8.size()),
                       &extents);
    // xOff is the advance of the text, not its inked width. In a width of 100, an advance of 40
    // starts 30 in; an advance of 120 starts at -10 and overhangs both sides, as nothing clips it.
    const int x = r.left + (r.width() - extents.xOff) / 2;
    const int line = font_->ascent + font_->descent;
    // With height 40, ascent 12 and descent 4, the line starts at 12 and its baseline is at 24.
    draw_text(x, r.top + (r.height() - line) / 2 + font_->ascent, colour, utf8);
  }

 private:
  static const FcChar8* bytes(std::string_view s) {
    return reinterpret_cast<const FcChar8*>(s.data());
  }

  void draw_text(int x, int baseline, Rgb colour, std::string_view utf8) {
    if (font_ == nullptr || utf8.empty()) return;
    Display* d = display_.xdisplay();
    const XRenderColor rc = render_colour(colour);
    XftColor xc{};
    Visual* visual = DefaultVisual(d, display_.screen());
    Colormap colormap = DefaultColormap(d, display_.screen());
    if (!XftColorAllocValue(d, visual, colormap, &rc, &xc)) return;
    XftDrawStringUtf8(draw_, &xc, font_, x, baseline, bytes(utf8), static_cast<int>(utf8.size()));
    XftColorFree(d, visual, colormap, &xc);
  }

  X11OverlayDisplay& display_;
  XftDraw* draw_;
  Picture picture_;
  XftFont* font_;
};

}  // namespace

// Returns null for a rectangle X cannot hold, a missing procedure or a missing picture format. The
// new window stays unmapped until show, and the returned object owns it.
std::unique_ptr<OverlayWindow> X11OverlayDisplay::create_window(const OverlayWindowSpec& spec) {
  if (!fits_x11(spec.rect) || spec.proc == nullptr || window_format_ == nullptr) return nullptr;
  Display* d = display_.get();
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  // With no background the server does not clear exposed areas, so nothing flashes before paint
  // copies its buffer in.
  attrs.background_pixmap = None;
  attrs.border_pixel = 0;
  attrs.event_mask = kEventMask;
  attrs.cursor = cursor(spec.cursor);
  const Window id = XCreateWindow(
      d, root_, spec.rect.left, spec.rect.top, static_cast<unsigned>(spec.rect.width()),
      static_cast<unsigned>(spec.rect.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
      CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWEventMask | CWCursor, &attrs);
  if (id == 0) return nullptr;

  XClassHint hint{};
  // XClassHint wants mutable strings, so these copies must live until XSetClassHint returns.
  std::string res_name = "pelmora";
  std::string res_class = spec.class_name;
  hint.res_name = res_name.data();
  hint.res_class = res_class.data();
  XSetClassHint(d, id, &hint);

  // Decided once, at creation: a compositor that starts or stops later does not change the
  // window's mode.
  const bool snapshot = spec.backdrop_snapshot && spec.alpha < 255 && !has_compositor();
  if (spec.alpha < 255 && !snapshot) {
    // A compositor applies this; without one the window is simply opaque.
    const unsigned long opacity = spec.alpha * 0xFFFFFFFFul / 255;
    XChangeProperty(d, id, atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&opacity), 1);
  }
  int shape_event = 0;
  int shape_error = 0;
  if (spec.click_through && XShapeQueryExtension(d, &shape_event, &shape_error)) {
    // An empty input region lets the pointer through to whatever lies below, while the visible
    // outline stays as it was.
    XShapeCombineRectangles(d, id, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }
  auto window = std::make_unique<X11OverlayWindow>(*this, id, spec, snapshot);
  XFlush(d);
  return window;
}

X11OverlayWindow::X11OverlayWindow(X11OverlayDisplay& display, Window id,
                                   const OverlayWindowSpec& spec, bool snapshot_mode)
    : display_(display),
      id_(id),
      spec_(spec),
      rect_(spec.rect),
      user_data_(spec.user_data),
      snapshot_mode_(snapshot_mode),
      current_cursor_(spec.cursor) {
  // The display stores this raw pointer, so destroy must remove it before the object goes away.
  display_.add(id_, this);
  set_title(spec.title);
  // The window is not mapped yet, so it cannot appear in its own snapshot.
  if (snapshot_mode_) take_snapshot();
}

X11OverlayWindow::~X11OverlayWindow() { destroy(); }

// Safe to repeat, since a zero id returns at once. The id is cleared and unregistered before the X
// window goes, so events still queued for it find no target.
void X11OverlayWindow::destroy() {
  if (id_ == 0) return;
  const Window id = id_;
  id_ = 0;
  visible_ = false;
  user_data_ = nullptr;
  display_.remove(id);
  drop_buffers();
  XDestroyWindow(display_.xdisplay(), id);
  XFlush(display_.xdisplay());
}

// What the window covers, darkened as the window's alpha would darken it: the veil is then
// drawn from this picture, so the screen never shows as black without a compositor.
void X11OverlayWindow::take_snapshot() {
  Display* d = display_.xdisplay();
  const unsigned w = static_cast<unsigned>(rect_.width());
  const unsigned h = static_cast<unsigned>(rect_.height());
  // Uses the root's default depth, which the window inherits, because XCopyArea demands equal
  // depths.
  backdrop_ = XCreatePixmap(d, id_, w, h, DefaultDepth(d, display_.screen()));
  backdrop_picture_ = XRenderCreatePicture(d, backdrop_, display_.window_format(), 0, nullptr);
  const XRenderColor black = render_colour({0, 0, 0});
  // A new pixmap has undefined contents.
  XRenderFillRectangle(d, PictOpSrc, backdrop_picture_, &black, 0, 0, w, h);

  // Only the part inside the root can be read; the rest stays black.
  const int root_w = DisplayWidth(d, display_.screen());
  const int root_h = DisplayHeight(d, display_.screen());
  const int left = std::max(rect_.left, 0);
  const int top = std::max(rect_.top, 0);
  const int right = std::min(rect_.right, root_w);
  const int bottom = std::min(rect_.bottom, root_h);
  if (right > left && bottom > top) {
    XGCValues values{};
    // Without IncludeInferiors, copying from the root would leave out the areas its child windows
    // cover, that is, the applications on screen.
    values.subwindow_mode = IncludeInferiors;
    GC gc = XCreateGC(d, backdrop_, GCSubwindowMode, &values);
    // The destination offset keeps the picture aligned after clipping: a window at left -50 reads
    // from 0 and writes at 50.
    XCopyArea(d, display_.root(), backdrop_, gc, left, top, static_cast<unsigned>(right - left),
              static_cast<unsigned>(bottom - top), left - rect_.left, top - rect_.top);
    XFreeGC(d, gc);
  }
  const XRenderColor veil = render_colour({0, 0, 0}, spec_.alpha);
  // Black laid over at alpha 128 leaves 127/255 of each channel, so 200 becomes about 100.
  XRenderFillRectangle(d, PictOpOver, backdrop_picture_, &veil, 0, 0, w, h);
}

void X11OverlayWindow::drop_buffers() {
  Display* d = display_.xdisplay();
  if (backdrop_picture_ != 0) XRenderFreePicture(d, backdrop_picture_);
  if (backdrop_ != 0) XFreePixmap(d, backdrop_);
  backdrop_picture_ = 0;
  backdrop_ = 0;
}

// Nothing is drawn here: mapping brings an Expose event, which marks the window dirty.
void X11OverlayWindow::show() {
  if (id_ == 0) return;
  XMapRaised(display_.xdisplay(), id_);
  visible_ = true;
  XFlush(display_.xdisplay());
}

void X11OverlayWindow::hide() {
  if (id_ == 0) return;
  // The server ends a grab when its window is unmapped, but capture_ would remain set and block
  // cursor updates for the other windows.
  if (has_capture()) display_.release_capture();
  if (id_ == 0) return;  // the capture-lost handling may have destroyed it
  XUnmapWindow(display_.xdisplay(), id_);
  visible_ = false;
  XFlush(display_.xdisplay());
}

// A rectangle X cannot hold is ignored and the old one kept. A plain move does not invalidate.
void X11OverlayWindow::move_resize(const OverlayRect& rect) {
  if (id_ == 0 || !fits_x11(rect)) return;
  const bool resized = rect.width() != rect_.width() || rect.height() != rect_.height();
  rect_ = rect;
  XMoveResizeWindow(display_.xdisplay(), id_, rect.left, rect.top,
                    static_cast<unsigned>(rect.width()), static_cast<unsigned>(rect.height()));
  if (resized) invalidate();
  XFlush(display_.xdisplay());
}

// Rectangles are relative to the window. An empty list restores the full outline, whereas a list
// holding only empty rectangles produces an empty outline and hides everything. False means the
// window is destroyed or XShape is absent.
bool X11OverlayWindow::set_shape(std::span<const OverlayRect> rects) {
  if (id_ == 0) return false;
  Display* d = display_.xdisplay();
  int shape_event = 0;
  int shape_error = 0;
  if (!XShapeQueryExtension(d, &shape_event, &shape_error)) return false;
  if (rects.empty()) {
    XShapeCombineMask(d, id_, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> xrects;
    for (const OverlayRect& r : rects) {
      if (r.empty()) continue;
      xrects.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                        static_cast<unsigned short>(r.width()),
                        static_cast<unsigned short>(r.height())});
    }
    XShapeCombineRectangles(d, id_, ShapeBounding, 0, 0, xrects.data(),
                            static_cast<int>(xrects.size()), ShapeSet, Unsorted);
  }
  XFlush(d);
  return true;
}

void X11OverlayWindow::set_title(std::string_view utf8) {
  title_ = std::string(utf8);
  if (id_ == 0) return;
  Display* d = display_.xdisplay();
  const Atom utf8_string = display_.atom("UTF8_STRING");
  const auto* data = reinterpret_cast<const unsigned char*>(title_.data());
  const int size = static_cast<int>(title_.size());
  XChangeProperty(d, id_, display_.atom("_NET_WM_NAME"), utf8_string, 8, PropModeReplace, data,
                  size);
  XChangeProperty(d, id_, XA_WM_NAME, utf8_string, 8, PropModeReplace, data, size);
}

void X11OverlayWindow::invalidate() {
  if (id_ != 0) display_.mark_dirty(id_);
}

bool X11OverlayWindow::capture_pointer() {
  if (id_ == 0) return false;
  // The previous holder must hear CaptureLost first. Its handler may destroy this window, hence
  // the second id test.
  if (display_.capture() != 0 && display_.capture() != id_) display_.release_capture();
  if (id_ == 0) return false;
  // With owner_events False, pointer events are reported to this window wherever the pointer is.
  // The grab fails while the window is not viewable, so show must come first.
  const int result = XGrabPointer(
      display_.xdisplay(), id_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
      GrabModeAsync, GrabModeAsync, None, display_.cursor(current_cursor_), CurrentTime);
  if (result != GrabSuccess) return false;
  display_.set_capture(id_);
  return true;
}

// Window managers give override-redirect windows no focus, so key presses have to be obtained by a
// grab.
bool X11OverlayWindow::grab_keyboard() {
  if (id_ == 0) return false;
  return XGrabKeyboard(display_.xdisplay(), id_, False, GrabModeAsync, GrabModeAsync,
                       CurrentTime) == GrabSuccess;
}

void X11OverlayWindow::update_cursor(OverlayCursor cursor) {
  // offer_cursor calls this on every delivered motion; the comparison avoids a request when
  // nothing changed.
  if (id_ == 0 || cursor == current_cursor_) return;
  current_cursor_ = cursor;
  XDefineCursor(display_.xdisplay(), id_, display_.cursor(cursor));
}

// Draws into a buffer first so the window never shows half a paint. In snapshot mode the
// procedure's opaque drawing is laid over the darkened backdrop at the window's alpha:
// backdrop + alpha x drawing, which is what a compositor would show.
void X11OverlayWindow::paint() {
  if (id_ == 0) return;
  // Held through the Paint delivery as well, since the handler draws with Xft.
  std::lock_guard lock(xft_mutex());
  Display* d = display_.xdisplay();
  const int screen = display_.screen();
  const unsigned w = static_cast<unsigned>(rect_.width());
  const unsigned h = static_cast<unsigned>(rect_.height());
  const unsigned depth = static_cast<unsigned>(DefaultDepth(d, screen));
  const Pixmap buffer = XCreatePixmap(d, id_, w, h, depth);
  XftDraw* draw = XftDrawCreate(d, buffer, DefaultVisual(d, screen), DefaultColormap(d, screen));
  X11Painter painter(display_, draw, display_.font(spec_.font_points));
  // Besides clearing undefined pixels, black adds nothing in the snapshot blend, so undrawn areas
  // show just the darkened backdrop.
  painter.fill({0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)}, {0, 0, 0});

  const Window id = id_;
  OverlayMessage message;
  message.kind = MessageKind::Paint;
  message.painter = &painter;
  deliver(message);

  // The handler may have destroyed the window, which zeroes id_ and frees the backdrop; then
  // nothing is copied, but the buffer is still released below.
  if (id_ == id) {
    GC gc = XCreateGC(d, id_, 0, nullptr);
    if (snapshot_mode_) {
      const Pixmap out = XCreatePixmap(d, id_, w, h, depth);
      const Picture out_picture =
          XRenderCreatePicture(d, out, display_.window_format(), 0, nullptr);
      // The blend goes into a separate pixmap so that the backdrop stays intact for the next
      // paint.
      XRenderComposite(d, PictOpSrc, backdrop_picture_, None, out_picture, 0, 0, 0, 0, 0, 0, w, h);
      const XRenderColor alpha = render_colour({0, 0, 0}, spec_.alpha);
      const Picture mask = XRenderCreateSolidFill(d, &alpha);
      // The mask scales the drawing by alpha before adding. At alpha 128, a drawn 200 contributes
      // about 100, and over a darkened backdrop of 60 the result is about 160.
      XRenderComposite(d, PictOpAdd, XftDrawPicture(draw), mask, out_picture, 0, 0, 0, 0, 0, 0, w,
                       h);
      XRenderFreePicture(d, mask);
      XRenderFreePicture(d, out_picture);
      XCopyArea(d, out, id_, gc, 0, 0, w, h, 0, 0);
      XFreePixmap(d, out);
    } else {
      XCopyArea(d, buffer, id_, gc, 0, 0, w, h, 0, 0);
    }
    XFreeGC(d, gc);
  }
  XftDrawDestroy(draw);
  XFreePixmap(d, buffer);
}

}  // namespace platform::x11
