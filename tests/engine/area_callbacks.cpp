/*
 * Records the cancel and resize callbacks in call order in one list shared by the whole process,
 * which grows until a caller empties it.
 */
#include "area_callbacks.h"

#include "recorder/native/engine.h"

std::vector<AreaCall>& area_calls() {
  static std::vector<AreaCall> calls;
  return calls;
}

extern "C" void on_cancel_selected_area(uint32_t id) {
  area_calls().push_back({AreaCall::Cancel, id});
}

extern "C" void on_resize_selected_area(uint32_t id, int32_t x, int32_t y, int32_t width,
                                        int32_t height) {
  area_calls().push_back({AreaCall::Resize, id, x, y, width, height});
}
