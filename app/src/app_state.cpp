/*
 * Supplies the process-wide handle slot, the abort path for fatal failures, and the real sleep and
 * thread start used by the watchers.
 */
#include "app_state.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

AppHandleSlot& global_app_handle() {
  static AppHandleSlot slot;
  return slot;
}

void fatal_error(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

// Each hook is filled in on its own, so a caller may replace one and keep the default other.
WatcherHooks with_default_watcher_hooks(WatcherHooks hooks) {
  if (!hooks.sleep) {
    hooks.sleep = [](std::chrono::milliseconds period) { std::this_thread::sleep_for(period); };
  }
  if (!hooks.start_thread) {
    hooks.start_thread = [](std::function<void()> body) {
      try {
        std::thread(std::move(body)).detach();
      } catch (const std::system_error& error) {
        fatal_error(std::string("failed to spawn thread: ") + error.what());
      }
    };
  }
  return hooks;
}
