// Loopback sound through PulseAudio: a record stream on the monitor source of the default
// sink. The main loop is iterated on the caller's thread only, so everything stays there.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/loopback_sound.h"

namespace platform {
namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
// No default output device.
constexpr int32_t kNotFound = static_cast<int32_t>(0x80070490);
// The device went away under the capture.
constexpr int32_t kDeviceInvalidated = static_cast<int32_t>(0x88890004);

constexpr auto kTimeout = std::chrono::seconds(5);
constexpr uint32_t kBytesPerFrame = 4;

// A connected context on a main loop of its own.
class PulseSession {
 public:
  ~PulseSession() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  int32_t connect() {
    loop_ = pa_mainloop_new();
    if (!loop_) return kFail;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Pelmora");
    if (!context_) return kFail;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return kFail;
    const bool ready = wait([this] {
      const pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    return ready && pa_context_get_state(context_) == PA_CONTEXT_READY ? 0 : kFail;
  }

  bool context_ok() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

  // Runs the loop until `done` holds, the context fails, or the time is up.
  bool wait(const std::function<bool()>& done,
            std::chrono::steady_clock::duration timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<int64_t>(micros, 100'000))) < 0 ||
          pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
        return false;
      }
    }
    return true;
  }

  // Handles whatever has arrived, without blocking.
  void dispatch_ready() {
    while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
  }

  // Runs an operation to its end.
  bool finish(pa_operation* operation) {
    if (!operation) return false;
    const bool done =
        wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    pa_operation_unref(operation);
    return done;
  }

  pa_context* context() { return context_; }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct DefaultSink {
  std::string monitor_source;
  std::string description;
};

// The default sink's monitor source and description.
int32_t find_default_sink(PulseSession& session, DefaultSink* out) {
  std::optional<std::string> sink_name;
  auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
    auto* name = static_cast<std::optional<std::string>*>(user);
    if (info && info->default_sink_name) *name = info->default_sink_name;
  };
  if (!session.finish(pa_context_get_server_info(session.context(), on_server, &sink_name))) {
    return kFail;
  }
  if (!sink_name || sink_name->empty()) return kNotFound;

  std::optional<DefaultSink> found;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* sink = static_cast<std::optional<DefaultSink>*>(user);
    if (eol == 0 && info && info->monitor_source_name) {
      *sink = DefaultSink{info->monitor_source_name, info->description ? info->description : ""};
    }
  };
  if (!session.finish(pa_context_get_sink_info_by_name(session.context(), sink_name->c_str(),
                                                       on_sink, &found))) {
    return session.context_ok() ? kNotFound : kFail;
  }
  if (!found) return kNotFound;
  *out = std::move(*found);
  return 0;
}

class PulseLoopback final : public LoopbackSound {
 public:
  ~PulseLoopback() override {
    if (stream_) {
      if (peeked_) pa_stream_drop(stream_);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  int32_t open() {
    if (const int32_t connected = session_.connect(); connected < 0) return connected;
    DefaultSink sink;
    if (const int32_t found = find_default_sink(session_, &sink); found < 0) return found;

    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    stream_ = pa_stream_new(session_.context(), "Pelmora loopback", &spec, nullptr);
    if (!stream_) return kFail;
    // A 200 ms buffer on the server, handed over in 10 ms fragments.
    const pa_buffer_attr attr{48000 * kBytesPerFrame / 5, static_cast<uint32_t>(-1),
                              static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                              480 * kBytesPerFrame};
    // Never follow the stream to another device: a removed device must end the capture.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, sink.monitor_source.c_str(), &attr, flags) < 0) {
      return kFail;
    }
    const bool ready = session_.wait([this] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) return kFail;

    // A sink renders ahead of what is heard by its latency, which follows its most demanding
    // stream: a player with a 2 s buffer has it render up to 2 s at once. Our stream brings that
    // down to 10 ms from the sink's next round; what the sink rendered before we came never
    // reaches us, and nothing arrives until that round. The recording does not wait for it: it
    // places the sound by the time it arrives, with silence before it.
    return 0;
  }

  int32_t next_packet_size(uint32_t* frames) override {
    *frames = 0;
    if (!peeked_) {
      session_.dispatch_ready();
      if (!session_.context_ok() || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return kDeviceInvalidated;
      }
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0) return kDeviceInvalidated;
      if (bytes == 0) return 0;
      peeked_ = true;
      packet_.samples = static_cast<const int16_t*>(data);
      packet_.silent = data == nullptr;  // a hole in the stream stands for silence
      packet_.frames = static_cast<uint32_t>(bytes / kBytesPerFrame);
      if (packet_.frames == 0) {  // less than one frame: nothing to hand out
        pa_stream_drop(stream_);
        peeked_ = false;
        return 0;
      }
    }
    *frames = packet_.frames;
    return 0;
  }

  int32_t get_packet(SoundPacket* packet) override {
    if (!peeked_) return kFail;
    *packet = packet_;
    return 0;
  }

  int32_t release_packet(uint32_t) override {
    if (!peeked_) return kFail;
    peeked_ = false;
    return pa_stream_drop(stream_) < 0 ? kDeviceInvalidated : 0;
  }

 private:
  PulseSession session_;
  pa_stream* stream_ = nullptr;
  bool peeked_ = false;
  SoundPacket packet_;
};

}  // namespace

int32_t open_loopback_sound(std::unique_ptr<LoopbackSound>* out) {
  auto sound = std::make_unique<PulseLoopback>();
  if (const int32_t opened = sound->open(); opened < 0) return opened;
  *out = std::move(sound);
  return 0;
}

int32_t default_sound_device_name(std::string* name) {
  PulseSession session;
  if (const int32_t connected = session.connect(); connected < 0) return connected;
  DefaultSink sink;
  if (const int32_t found = find_default_sink(session, &sink); found < 0) return found;
  *name = sink.description;
  return 0;
}

}  // namespace platform
