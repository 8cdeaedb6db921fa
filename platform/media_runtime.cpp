/*
 * Keeps a join count and two failure switches in thread-local state, so what one thread joins or
 * sets never shows on another.
 */
#include "platform/media_runtime.h"

namespace platform {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kAlreadyJoined = 1;
constexpr int32_t kChangedMode = static_cast<int32_t>(0x80010106);

// Per-thread, like the apartment it stands for.
struct ThreadMediaState {
  int depth = 0;
  bool single_threaded = false;
  int32_t start_failure = 0;
};
thread_local ThreadMediaState state;

}  // namespace

int32_t join_apartment() {
  // Refused before counting, so only a join that answered 0 or 1 needs its own leave.
  if (state.single_threaded) return kChangedMode;
  return state.depth++ == 0 ? kOk : kAlreadyJoined;
}

void leave_apartment() {
  // A surplus leave is ignored; a negative depth would make the next first join answer
  // kAlreadyJoined.
  if (state.depth > 0) --state.depth;
}

int32_t start_media() { return state.start_failure < 0 ? state.start_failure : kOk; }

void stop_media() {}

int apartment_depth() { return state.depth; }

void set_single_threaded_apartment(bool on) { state.single_threaded = on; }

void set_media_start_failure(int32_t code) { state.start_failure = code; }

}  // namespace platform
