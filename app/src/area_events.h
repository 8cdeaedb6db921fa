// The region border's two callbacks, turned into page events while no recording is busy.
#pragma once

#include <cstdint>

#include "app_state.h"

// Send "cancel-selected-area" / "resize-selected-area" through the handle in `slot`; nothing
// while the slot is empty or a recording is busy.
void send_cancel_selected_area(const AppHandleSlot& slot, std::uint32_t generation);
void send_resize_selected_area(const AppHandleSlot& slot, std::uint32_t generation, std::int32_t x,
                               std::int32_t y, std::int32_t width, std::int32_t height);
