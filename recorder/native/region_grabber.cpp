/*
 * Keeps one platform grabber open for a fixed rectangle; each grab refreshes the pixels that the
 * returned pointer shows.
 */
#include "region_grabber.h"

#include "hresult_error.h"

RegionGrabber::RegionGrabber(platform::Display& display, int32_t left, int32_t top, int32_t width,
                             int32_t height) {
  check_hr(display.open_rect_grabber(left, top, width, height, &grabber_));
  check(grabber_ != nullptr);
}

const uint8_t* RegionGrabber::grab(bool cursor) {
  check_hr(grabber_->grab(cursor));
  return grabber_->pixels();
}
