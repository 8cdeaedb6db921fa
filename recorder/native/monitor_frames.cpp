/*
 * Wraps one platform monitor capture and turns its failing calls into hresult_error. poll asks the
 * capture for a frame and remembers that one was staged; deliver passes the staged copy to the
 * writer, so the same copy can go out under several indices. deliver raises if the capture has no
 * staged pixels.
 */
#include "monitor_frames.h"

#include "hresult_error.h"

MonitorFrames::MonitorFrames(platform::Display& display, platform::MonitorHandle monitor,
                             int32_t width, int32_t height, bool cursor) {
  check_hr(display.open_monitor_capture(monitor, width, height, cursor, &capture_));
  check(capture_ != nullptr);
}

void MonitorFrames::start() { check_hr(capture_->start()); }

bool MonitorFrames::closed() { return capture_->closed(); }

bool MonitorFrames::poll(int32_t width, int32_t height) {
  auto result = platform::MonitorCapture::Poll::none;
  check_hr(capture_->poll(width, height, &result));
  // Only a size change answers false. With nothing new the answer is still true, and staged_ keeps
  // its value, so an earlier copy stays usable.
  if (result == platform::MonitorCapture::Poll::resized) return false;
  if (result == platform::MonitorCapture::Poll::staged) staged_ = true;
  return true;
}

void MonitorFrames::deliver(Writer& writer, int32_t width, int32_t height, int64_t index) {
  const platform::FrameView frame = capture_->staged();
  check(frame.pixels != nullptr);
  writer.video(frame.pixels, frame.stride, static_cast<uint32_t>(width),
               static_cast<uint32_t>(height), index);
}

void MonitorFrames::drain() { check_hr(capture_->drain()); }

void MonitorFrames::resume() {
  drain();
  capture_->request_fresh_frame();
}

void MonitorFrames::close() { check_hr(capture_->close()); }
