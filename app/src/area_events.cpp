// The border overlay inside the engine's shared library calls the two extern "C" functions
// here; the executable exports them so the library resolves them at load time.
#include "area_events.h"

#include <exception>

#include "engine.h"
#include "page_events.h"

namespace {

App* idle_app(const AppHandleSlot& slot) {
  App* app = slot.get();
  if (!app || is_busy(app->recorder.status().phase)) return nullptr;
  return app;
}

}  // namespace

void send_cancel_selected_area(const AppHandleSlot& slot, std::uint32_t generation) {
  if (App* app = idle_app(slot)) (void)emit_cancel_selected_area(app->shell, generation);
}

void send_resize_selected_area(const AppHandleSlot& slot, std::uint32_t generation, std::int32_t x,
                               std::int32_t y, std::int32_t width, std::int32_t height) {
  if (App* app = idle_app(slot)) {
    // The overlay passes a region inside the monitor: the values are the unsigned fields.
    const Region region{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    (void)emit_resize_selected_area(app->shell, generation, region);
  }
}

// No failure may travel back into the overlay's C code.
extern "C" void on_cancel_selected_area(uint32_t id) {
  try {
    send_cancel_selected_area(global_app_handle(), id);
  } catch (...) {
    std::terminate();
  }
}

extern "C" void on_resize_selected_area(uint32_t id, int32_t x, int32_t y, int32_t width,
                                        int32_t height) {
  try {
    send_resize_selected_area(global_app_handle(), id, x, y, width, height);
  } catch (...) {
    std::terminate();
  }
}
