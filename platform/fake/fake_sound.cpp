/*
 * Turns time passing on a test's clock into packets of stereo 16-bit sound. A reader asks for the
 * size, takes the packet and then releases it; apart from skipped sleep, only the release moves
 * the read position, so fetching again without one starts at the same sample. The device's
 * settings are read at each call, so a change reaches a capture that is already open.
 */
#include "platform/fake/fake_sound.h"

#include <algorithm>

namespace platform::fake {
namespace {

constexpr int32_t kDeviceInvalidated = static_cast<int32_t>(0x88890004);

class FakeLoopback final : public LoopbackSound {
 public:
  explicit FakeLoopback(FakeSoundDevice& device)
      : device_(device), opened_at_(device.clock().now()), delivered_until_(opened_at_) {}
  ~FakeLoopback() override { device_.closed_one(); }

  int32_t next_packet_size(uint32_t* frames) override {
    if (device_.dead()) return kDeviceInvalidated;
    // The device hands out whatever it played since the last packet and has reached the
    // capture, at 48 frames a millisecond of its own clock.
    const int64_t reached = device_time(device_.clock().now() - device_.latency());
    // Skips what played during sleep, but never beyond what has reached the capture.
    delivered_until_ =
        std::max(delivered_until_, std::min(reached, device_time(device_.asleep_until())));
    // 10 ms of undelivered sound gives 10,000,000 * 48 / 1,000,000 = 480 frames. Raising the
    // latency can put `reached` behind the read position, which counts as no frames.
    const int64_t ready = std::max<int64_t>(0, (reached - delivered_until_) * 48 / 1'000'000);
    *frames = static_cast<uint32_t>(std::min<int64_t>(ready, 48'000));
    return 0;
  }

  int32_t get_packet(SoundPacket* packet) override {
    if (device_.dead()) return kDeviceInvalidated;
    uint32_t frames = 0;
    next_packet_size(&frames);
    samples_.resize(static_cast<size_t>(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
      const int16_t value = device_.value_at(delivered_until_ + int64_t{i} * 1'000'000 / 48);
      samples_[2 * i] = samples_[2 * i + 1] = value;
    }
    *packet = SoundPacket{samples_.data(), frames, false};
    return 0;
  }

  int32_t release_packet(uint32_t frames) override {
    if (device_.dead()) return kDeviceInvalidated;
    delivered_until_ += static_cast<int64_t>(frames) * 1'000'000 / 48;
    return 0;
  }

 private:
  // The device's own clock at `time` on the test's clock.
  int64_t device_time(int64_t time) const {
    return opened_at_ + (time - opened_at_) * (1'000'000 + device_.drift_ppm()) / 1'000'000;
  }

  FakeSoundDevice& device_;
  int64_t opened_at_;
  int64_t delivered_until_;  // on the device's clock
  std::vector<int16_t> samples_;
};

}  // namespace

int32_t FakeSoundDevice::open(std::unique_ptr<LoopbackSound>* out) {
  // Only a negative code fails, leaving the counters and `out` untouched.
  if (open_failure_ < 0) return open_failure_;
  ++opened_;
  ++open_now_;
  *out = std::make_unique<FakeLoopback>(*this);
  return 0;
}

}  // namespace platform::fake
