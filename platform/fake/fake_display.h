// A display for tests: monitors that the test can change or take away, a desktop it can lock,
// and a screen whose content is one number that the test paints. Frames arrive as on a real
// desktop: one is pending whenever the content changed since the last one was taken (or on
// every poll, for a screen that never stops changing).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/display.h"

namespace platform::fake {

class FakeDisplay final : public Display {
 public:
  enum class Frames {
    on_change,  // a frame is pending after each paint, and when capture starts
    always,     // a frame is pending on every poll
    never,      // the capture never delivers a frame
  };

  // --- what the test controls ---
  MonitorHandle add_monitor(MonitorDesc desc);
  void change_monitor(MonitorHandle monitor, const MonitorDesc& desc);
  void remove_monitor(MonitorHandle monitor);
  void set_locked(bool locked) { locked_ = locked; }
  void set_frames(Frames frames) { frames_ = frames; }
  // Fills the screen with `value`; a frame becomes pending.
  void paint(uint8_t value);
  void set_build_number(std::optional<uint32_t> build) { build_ = build; }
  void set_affinity(uintptr_t window, uint32_t affinity) { affinities_[window] = affinity; }

  // --- what the test reads back ---
  uint8_t content() const { return content_; }
  bool pending() const { return pending_; }
  int captures_opened() const { return captures_opened_; }
  int grabbers_opened() const { return grabbers_opened_; }
  bool capture_alive() const { return capture_alive_; }
  Frames frames() const { return frames_; }
  void set_pending(bool pending) { pending_ = pending; }
  void set_capture_alive(bool alive) { capture_alive_ = alive; }

  // --- Display ---
  std::vector<MonitorDesc> monitors() override;
  MonitorHandle monitor_at(int32_t x, int32_t y) override;
  std::optional<MonitorDesc> describe(MonitorHandle monitor) override;
  bool input_desktop_readable() override { return !locked_; }
  int32_t flush_compositor() override { return 0; }
  std::optional<uint32_t> os_build_number() override { return build_; }
  std::optional<uint32_t> display_affinity(uintptr_t window) override;
  int32_t open_monitor_capture(MonitorHandle monitor, int32_t width, int32_t height, bool cursor,
                               std::unique_ptr<MonitorCapture>* out) override;
  int32_t open_rect_grabber(int32_t left, int32_t top, int32_t width, int32_t height,
                            std::unique_ptr<RectGrabber>* out) override;

 private:
  std::map<MonitorHandle, MonitorDesc> monitors_;
  MonitorHandle next_handle_ = 1;
  bool locked_ = false;
  Frames frames_ = Frames::always;
  uint8_t content_ = 0;
  bool pending_ = false;
  std::optional<uint32_t> build_;
  std::map<uintptr_t, uint32_t> affinities_;
  int captures_opened_ = 0;
  int grabbers_opened_ = 0;
  bool capture_alive_ = false;
};

}  // namespace platform::fake
