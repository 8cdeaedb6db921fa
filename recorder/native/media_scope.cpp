/*
 * Joins the apartment before starting the media runtime, and undoes the two in reverse order.
 */
#include "media_scope.h"

#include "hresult_error.h"
#include "platform/media_runtime.h"

MediaScope::MediaScope() {
  check_hr(platform::join_apartment());
  if (int32_t started = platform::start_media(); started < 0) {
    // The destructor does not run when the constructor throws, so the apartment is left here.
    platform::leave_apartment();
    throw hresult_error(started);
  }
}

MediaScope::~MediaScope() {
  platform::stop_media();
  platform::leave_apartment();
}
