// The sound entries: the default output device's name, and a probe that starts loopback
// capture once.
#include "engine.h"
#include "entry_guard.h"
#include "loopback_audio.h"
#include "output_buffer.h"
#include "platform/loopback_sound.h"
#include "platform/media_runtime.h"
#include "utf16.h"

namespace {

// These two entries run on any thread, the shell's main thread included: a failed join is
// carried on with, and only a successful one is left again.
class ApartmentJoin {
 public:
  ApartmentJoin() : joined_(platform::join_apartment() >= 0) {}
  ~ApartmentJoin() {
    if (joined_) platform::leave_apartment();
  }
  ApartmentJoin(const ApartmentJoin&) = delete;
  ApartmentJoin& operator=(const ApartmentJoin&) = delete;

 private:
  bool joined_;
};

}  // namespace

PELMORA_ENGINE_API int32_t get_default_audio_device_name(char16_t* buffer, uint32_t capacity) {
  ApartmentJoin apartment;
  return guarded_entry([&] {
    std::string name;
    check_hr(platform::default_sound_device_name(&name));
    const auto text = utf16::from_utf8(name);
    check(text.has_value());
    check(write_to_buffer(*text, buffer, capacity));
    return hresult::S_OK;
  });
}

PELMORA_ENGINE_API int32_t probe_loopback_audio() {
  ApartmentJoin apartment;
  return guarded_entry([&] {
    LoopbackAudio audio(platform::open_loopback_sound);
    return hresult::S_OK;
  });
}
