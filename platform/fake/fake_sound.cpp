#include "platform/fake/fake_sound.h"

#include <algorithm>

namespace platform::fake {
namespace {

constexpr int32_t kDeviceInvalidated = static_cast<int32_t>(0x88890004);

class FakeLoopback final : public LoopbackSound {
 public:
  explicit FakeLoopback(FakeSoundDevice& device)
      : device_(device), delivered_until_(device.clock().now()) {}
  ~FakeLoopback() override { device_.closed_one(); }

  int32_t next_packet_size(uint32_t* frames) override {
    if (device_.dead()) return kDeviceInvalidated;
    // The device hands out whatever it played since the last packet, at 48 frames a millisecond.
    const int64_t now = device_.clock().now();
    const int64_t ready = (now - delivered_until_) * 48 / 1'000'000;
    *frames = static_cast<uint32_t>(std::min<int64_t>(ready, 48'000));
    return 0;
  }

  int32_t get_packet(SoundPacket* packet) override {
    if (device_.dead()) return kDeviceInvalidated;
    uint32_t frames = 0;
    next_packet_size(&frames);
    samples_.assign(static_cast<size_t>(frames) * 2, device_.value());
    *packet = SoundPacket{samples_.data(), frames, false};
    return 0;
  }

  int32_t release_packet(uint32_t frames) override {
    if (device_.dead()) return kDeviceInvalidated;
    delivered_until_ += static_cast<int64_t>(frames) * 1'000'000 / 48;
    return 0;
  }

 private:
  FakeSoundDevice& device_;
  int64_t delivered_until_;
  std::vector<int16_t> samples_;
};

}  // namespace

int32_t FakeSoundDevice::open(std::unique_ptr<LoopbackSound>* out) {
  if (open_failure_ < 0) return open_failure_;
  ++opened_;
  ++open_now_;
  *out = std::make_unique<FakeLoopback>(*this);
  return 0;
}

}  // namespace platform::fake
