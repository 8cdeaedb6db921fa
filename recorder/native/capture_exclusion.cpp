/*
 * Answers true only for a known build above 19040 whose affinity is exactly 0x11; build 19040
 * itself still answers false.
 */
#include "capture_exclusion.h"

namespace {
constexpr uint32_t kLastBuildWithoutExclusion = 19040;
constexpr uint32_t kExcludeFromCapture = 0x11;
}  // namespace

bool capture_excluded(std::optional<uint32_t> build_number, std::optional<uint32_t> affinity) {
  if (!build_number || *build_number <= kLastBuildWithoutExclusion) return false;
  return affinity && *affinity == kExcludeFromCapture;
}
