// The per-thread media runtime that the engine's recording, probe and file-check entries join
// and leave. Linux needs no such runtime, so joining succeeds, but a thread can be marked as
// being in an incompatible apartment to exercise the failure paths.
#pragma once

#include <cstdint>

namespace platform {

// S_OK, S_FALSE (already joined), or the failure of an incompatible thread.
int32_t join_apartment();
void leave_apartment();
int32_t start_media();
void stop_media();

// How many times the calling thread has joined and not yet left; for checks that every
// path leaves what it joined.
int apartment_depth();

// Marks the calling thread as living in a single-threaded apartment: joining then fails with
// RPC_E_CHANGED_MODE, as it would on a thread that a GUI toolkit owns.
void set_single_threaded_apartment(bool on);

// Makes start_media fail on the calling thread with `code` (0 lets it succeed again).
void set_media_start_failure(int32_t code);

}  // namespace platform
