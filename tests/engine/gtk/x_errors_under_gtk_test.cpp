// X errors on the engine's connections come back to the engine's trap in a process where GTK
// has installed its own error handler, as it has in the program; GTK's own traps keep working.
// A program of its own: gtk_init changes the whole process.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <thread>

#include "private_server.h"

// Xlib's macros would clash with the test framework's names: X headers come last.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/x11/x_connection.h"

namespace {

using platform::x11::ErrorTrap;

// The errors that reach the process's handler (GDK's), handed on to it.
std::atomic<int> errors_seen_by_gtk{0};
XErrorHandler gtk_handler = nullptr;

int count_and_pass_on(Display* display, XErrorEvent* event) {
  ++errors_seen_by_gtk;
  return gtk_handler(display, event);
}

class XErrorsUnderGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PrivateServer("start_xvfb 320x240x24");
    if (server_->address().empty()) return;
    display_env_ = new ScopedEnv("DISPLAY", server_->address());
    if (!gtk_init_check(nullptr, nullptr)) return;
    gtk_handler = XSetErrorHandler(count_and_pass_on);
  }
  static void TearDownTestSuite() {
    delete display_env_;
    delete server_;
  }
  void SetUp() override {
    ASSERT_NE(gtk_handler, nullptr) << "GTK did not start on the private server";
    errors_seen_by_gtk = 0;
  }

  static inline PrivateServer* server_ = nullptr;
  static inline ScopedEnv* display_env_ = nullptr;
};

// A shared-memory segment id that no longer names a segment.
int removed_segment() {
  const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  shmctl(id, IPC_RMID, nullptr);
  return id;
}

struct FailingCall {
  const char* name;
  void (*send)(Display*);
};

const FailingCall kFailingCalls[] = {
    {"ShmAttachOfARemovedSegment",
     [](Display* display) {
       static XShmSegmentInfo segment{};
       segment.shmid = removed_segment();
       segment.readOnly = False;
       XShmAttach(display, &segment);
     }},
    {"MapOfAWindowThatDoesNotExist", [](Display* display) { XMapWindow(display, 0x7ffffff0); }},
};

// On a thread of its own, as on the recording thread: the error comes back to the engine's
// trap, and GTK's handler never sees it.
TEST_F(XErrorsUnderGtk, EngineTrapGetsItsConnectionsErrors) {
  for (const FailingCall& call : kFailingCalls) {
    SCOPED_TRACE(call.name);
    int trapped = 0;
    std::thread recording([&] {
      auto connection = platform::x11::connect();
      if (!connection) return;
      ErrorTrap trap(connection.get());
      call.send(connection.get());
      trapped = trap.sync();
    });
    recording.join();
    EXPECT_NE(trapped, 0);
    EXPECT_EQ(errors_seen_by_gtk, 0);
  }
}

// Without a trap the error is dropped: neither the program's end nor GTK's handler.
TEST_F(XErrorsUnderGtk, UntrappedErrorsAreDroppedAndTheConnectionGoesOn) {
  auto connection = platform::x11::connect();
  ASSERT_NE(connection, nullptr);
  XMapWindow(connection.get(), 0x7ffffff0);
  XSync(connection.get(), False);
  EXPECT_EQ(errors_seen_by_gtk, 0);

  ErrorTrap trap(connection.get());
  XMapWindow(connection.get(), 0x7ffffff0);
  EXPECT_EQ(trap.sync(), BadWindow);
  XNoOp(connection.get());
  EXPECT_EQ(trap.sync(), BadWindow) << "the first error stays";
}

// GTK's own connection keeps its handler and its traps.
TEST_F(XErrorsUnderGtk, GtkTrapsStillSeeGtksErrors) {
  auto connection = platform::x11::connect();
  ASSERT_NE(connection, nullptr);
  GdkDisplay* gdk = gdk_display_get_default();
  ErrorTrap engine_trap(connection.get());
  gdk_x11_display_error_trap_push(gdk);
  XMapWindow(GDK_DISPLAY_XDISPLAY(gdk), 0x7ffffff0);
  EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk), BadWindow);
  EXPECT_EQ(engine_trap.sync(), 0);
}

}  // namespace
