// Whether a window is left out of screen captures, from the system's build number and the
// window's capture affinity.
#pragma once

#include <cstdint>
#include <optional>

// Only systems after build 19040 honour the exclude-from-capture affinity (0x11); an unknown
// build or an unreadable affinity means the window is captured.
bool capture_excluded(std::optional<uint32_t> build_number, std::optional<uint32_t> affinity);
