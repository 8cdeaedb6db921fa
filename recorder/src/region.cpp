#include "region.h"

#include "messages.h"

bool region_fits(const Region& region, const Monitor& monitor) {
  // In 64-bit signed arithmetic: two unsigned 32-bit values cannot overflow, and a monitor
  // with a negative size fits nothing.
  const std::int64_t right = std::int64_t{region.x} + region.width;
  const std::int64_t bottom = std::int64_t{region.y} + region.height;
  return region.width >= 2 && region.height >= 2 && right <= monitor.width &&
         bottom <= monitor.height;
}

Result<Region> check_region(const Region& region, const Monitor& monitor) {
  if (!region_fits(region, monitor)) return Failure{text::region_invalid};
  return Region{region.x, region.y, region.width & ~1u, region.height & ~1u};
}
