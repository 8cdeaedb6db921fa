// Serves an overlay display from the GLib main context that the desktop shell runs, so that
// the border's windows answer on the main thread between the shell's own events.
#include <glib.h>

#include "platform/x11/overlay_x11.h"

namespace platform::x11 {
namespace {

struct DisplaySource {
  GSource base;
  GPollFD poll;
  X11OverlayDisplay* display;
};

// Xlib reads ahead: events may already wait in its queue while the socket is quiet, so the
// queue is asked too, not only the descriptor.
gboolean prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<DisplaySource*>(source)->display->has_work();
}

gboolean check(GSource* source) {
  auto* s = reinterpret_cast<DisplaySource*>(source);
  return (s->poll.revents & G_IO_IN) != 0 || s->display->has_work();
}

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<DisplaySource*>(source)->display->dispatch_pending();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

void X11OverlayDisplay::serve_on_main_loop() {
  if (source_id_ != 0) return;
  GSource* source = g_source_new(&source_funcs, sizeof(DisplaySource));
  auto* s = reinterpret_cast<DisplaySource*>(source);
  s->display = this;
  s->poll.fd = ConnectionNumber(display_.get());
  s->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  s->poll.revents = 0;
  g_source_add_poll(source, &s->poll);
  g_source_set_name(source, "pelmora overlay display");
  source_id_ = g_source_attach(source, nullptr);
  g_source_unref(source);
}

void X11OverlayDisplay::stop_serving() {
  if (source_id_ == 0) return;
  g_source_remove(source_id_);
  source_id_ = 0;
}

}  // namespace platform::x11
