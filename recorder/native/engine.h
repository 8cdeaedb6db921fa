// The engine's boundary: twelve plain C functions, the callbacks they take and the result
// codes they answer. Nothing of the engine crosses it but these values.
#pragma once

#include <cstdint>

#if defined(PELMORA_ENGINE_BUILD)
#define PELMORA_ENGINE_API extern "C" __attribute__((visibility("default")))
#else
#define PELMORA_ENGINE_API extern "C"
#endif

// A pointer to the native window (an X11 window id on this system).
using NativeWindow = std::uintptr_t;

// The answer of a ControlCallback; any other value is treated as Run.
enum ControlCommand : int32_t {
  ControlRun = 0,
  ControlPause = 1,
  ControlStop = 2,
};

extern "C" {
using ControlCallback = int32_t (*)(void* context);
using ProgressCallback = void (*)(void* context, int64_t frames_written, uint8_t audio_failed);
using MonitorCallback = void (*)(const char16_t* device_id, const char16_t* name, int32_t left,
                                 int32_t top, int32_t width, int32_t height, uint8_t primary,
                                 void* user);
}

// What run_region_selector writes when a region was chosen; relative to the monitor.
struct SelectedRegion {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// HRESULTs the engine produces itself; every other failure passes the failing call's code on.
namespace hresult {
inline constexpr int32_t S_OK = 0;
inline constexpr int32_t S_FALSE = 1;
inline constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005);
inline constexpr int32_t E_OUTOFMEMORY = static_cast<int32_t>(0x8007000E);
inline constexpr int32_t E_BOUNDS = static_cast<int32_t>(0x8000000B);
inline constexpr int32_t E_INVALIDARG = static_cast<int32_t>(0x80070057);
// The monitor at the given corner is missing or is no longer the given one.
inline constexpr int32_t DEVICE_NOT_CONNECTED = static_cast<int32_t>(0x8007048F);
// A whole-monitor capture delivered no frame within 5 s of unpaused time.
inline constexpr int32_t WAIT_TIMEOUT = static_cast<int32_t>(0x80070102);
// Stopped or interrupted before the first frame was written.
inline constexpr int32_t NO_DATA = static_cast<int32_t>(0x800700E8);
// No graphics output shows the monitor.
inline constexpr int32_t DXGI_ERROR_NOT_FOUND = static_cast<int32_t>(0x887A0002);
// A file that opened but yielded no video sample with data.
inline constexpr int32_t MF_E_INVALID_FILE_FORMAT = static_cast<int32_t>(0xC00D36BE);
// The apartment call's answer on a thread that already is in a single-threaded apartment.
inline constexpr int32_t RPC_E_CHANGED_MODE = static_cast<int32_t>(0x80010106);
}  // namespace hresult

// Records one whole recording on the calling thread; see the loop for its rules.
PELMORA_ENGINE_API int32_t record_screen(const char16_t* device_id, int32_t monitor_left,
                                         int32_t monitor_top, int32_t monitor_width,
                                         int32_t monitor_height, int32_t x, int32_t y,
                                         int32_t width, int32_t height, uint8_t cursor,
                                         uint8_t webm, uint8_t sound, const char16_t* path,
                                         ControlCallback control, ProgressCallback progress,
                                         void* context, int32_t* interrupted);

// S_OK when a video sample with data could be read from the file.
PELMORA_ENGINE_API int32_t verify_media_file(const char16_t* path);

// Calls `callback` once per monitor; answers nonzero when the enumeration completed.
PELMORA_ENGINE_API int32_t enum_display_monitors(MonitorCallback callback, void* user);

// The friendly name of the default sound output device; capacity in code units with the NUL.
PELMORA_ENGINE_API int32_t get_default_audio_device_name(char16_t* buffer, uint32_t capacity);

// Builds the writer a recording with these settings would build, then drops it unfinished.
PELMORA_ENGINE_API int32_t probe_writer(const char16_t* path, int32_t width, int32_t height,
                                        uint8_t webm, uint8_t sound);

// Starts and stops loopback capture of the default output device once.
PELMORA_ENGINE_API int32_t probe_loopback_audio();

// The user's Videos folder: 1 on success, 0 on failure.
PELMORA_ENGINE_API int32_t get_videos_folder(char16_t* buffer, uint32_t capacity);

// Modal region selector on the calling thread: -1 no window, 0 cancelled, 1 chosen.
PELMORA_ENGINE_API int32_t run_region_selector(int32_t x, int32_t y, int32_t width, int32_t height,
                                               SelectedRegion* out);

// Replaces the border overlay; a width or height of 0 or less only removes the old one.
PELMORA_ENGINE_API void show_region_border(int32_t x, int32_t y, int32_t width, int32_t height,
                                           uint8_t editable, uint32_t id);

// Hides or shows the badges and, for an editable border, the border itself.
PELMORA_ENGINE_API void set_region_border_visible(uint8_t visible);

// Waits until the screen shows what was drawn before the call.
PELMORA_ENGINE_API int32_t flush_dwm();

// Whether the window is kept out of screen captures.
PELMORA_ENGINE_API uint8_t is_excluded_from_capture(NativeWindow window);

// Provided by the program that loads the engine; the border overlay calls them.
extern "C" void on_cancel_selected_area(uint32_t id);
extern "C" void on_resize_selected_area(uint32_t id, int32_t x, int32_t y, int32_t width,
                                        int32_t height);
