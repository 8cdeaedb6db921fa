// Loopback sound: what the default output device plays, captured as 16-bit stereo at 48 kHz
// in packets that the caller takes and releases one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct SoundPacket {
  const int16_t* samples = nullptr;  // frames x 2 interleaved values; null when silent
  uint32_t frames = 0;
  bool silent = false;  // the packet stands for silence; its samples are not to be read
};

class LoopbackSound {
 public:
  // Stops capturing.
  virtual ~LoopbackSound() = default;

  // Frames in the next packet, 0 when none is ready. Results are HRESULTs; a failure means the
  // capture is over for good (the device went away, the server was lost).
  virtual int32_t next_packet_size(uint32_t* frames) = 0;
  virtual int32_t get_packet(SoundPacket* packet) = 0;
  virtual int32_t release_packet(uint32_t frames) = 0;
};

// Starts capturing the default output device. It does not wait for sound: a sink that renders
// far ahead hands the capture its first packet only at its next round. An HRESULT.
int32_t open_loopback_sound(std::unique_ptr<LoopbackSound>* out);

// The default output device's friendly name (UTF-8). An HRESULT.
int32_t default_sound_device_name(std::string* name);

}  // namespace platform
