// Bringing the panel back to the user from outside the page, and what a close request does
// while a recording runs.
#pragma once

#include <cstdint>

#include "app_state.h"

// Unminimizes, shows and focuses "main". A capture that began with the panel hidden is paused
// first, and the panel shows only once the capture loop has taken the pause.
void show_main_window(App& app);

// Polls every 15 ms until the capture loop has taken the pause of session S at version V.
void status_flag_watcher(App& app, std::uint64_t session, std::uint64_t version);
void on_status_flag(App& app, std::uint64_t session, std::uint64_t version);

// The shell's close request: widget mode hides to the tray; a busy recording is stopped and
// the close waits for the file.
void on_window_event(App& app, platform::Window& window, platform::CloseRequest& request);

// Polls every 50 ms until the recording has ended; then closes again (saved) or shows the
// panel (failed).
void finish_watcher(App& app, platform::Window& window);
