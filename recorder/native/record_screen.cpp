// The recording entry: a connection of its own to the display, the real sound and clock, and
// the loop.
#include "engine.h"
#include "entry_guard.h"
#include "media_scope.h"
#include "platform/loopback_sound.h"
#include "recording_loop.h"

// Runs one recording inside guarded_entry, with all it needs held in locals. The platform refers
// to the display without owning it, so the display is declared first and outlives it, and the
// MediaScope outlives both. The byte flags become bools, any non-zero value counting as true. The
// request keeps the caller's pointers, not copies of what they point to, so these must stay valid
// until run_recording returns its result.
PELMORA_ENGINE_API int32_t record_screen(const char16_t* device_id, int32_t monitor_left,
                                         int32_t monitor_top, int32_t monitor_width,
                                         int32_t monitor_height, int32_t x, int32_t y,
                                         int32_t width, int32_t height, uint8_t cursor,
                                         uint8_t webm, uint8_t sound, const char16_t* path,
                                         ControlCallback control, ProgressCallback progress,
                                         void* context, int32_t* interrupted) {
  return guarded_entry([&] {
    MediaScope media;
    std::unique_ptr<platform::Display> display;
    check_hr(platform::open_display(&display));
    RecordingPlatform platform{*display, platform::monotonic_clock(),
                               platform::open_loopback_sound};
    const RecordingRequest request{
        device_id, monitor_left, monitor_top, monitor_width, monitor_height, x,
        y,         width,        height,      cursor != 0,   webm != 0,      sound != 0,
        path,      control,      progress,    context,       interrupted};
    return run_recording(request, platform, make_writer);
  });
}
