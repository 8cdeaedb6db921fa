// A writer for tests that keeps what it was handed: each frame's index and first pixel, each
// sound chunk's position and content, and whether the file was finished.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "recorder/native/encode_queue.h"
#include "recorder/native/hresult_error.h"
#include "recorder/native/writer.h"

struct WrittenFrame {
  int64_t index;
  uint8_t first_byte;
  std::vector<uint8_t> pixels;  // kept only when the log asks for it
};

struct WrittenChunk {
  int64_t position;
  size_t values;
  size_t nonzero;  // how many values are not silence
};

struct WriterLog {
  bool created = false;
  bool finished = false;
  bool destroyed = false;
  bool keep_pixels = false;
  bool keep_sound = false;
  std::vector<int16_t> sound;  // every chunk in order, when keep_sound is set
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<WrittenFrame> frames;
  std::vector<WrittenChunk> chunks;
  std::vector<int64_t> order;  // every call in turn: a frame as its index, a chunk as -1 - position
  std::function<void(int64_t index)> on_video;  // runs inside video(), e.g. to take time
};

class RecordingWriter final : public Writer {
 public:
  // With `inner`, every call is handed on to it as well, so a real file is written too.
  explicit RecordingWriter(std::shared_ptr<WriterLog> log, std::unique_ptr<Writer> inner = {})
      : log_(std::move(log)), inner_(std::move(inner)) {}
  ~RecordingWriter() override { log_->destroyed = true; }

  void video(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
             int64_t index) override {
    WrittenFrame frame{index, pixels[0], {}};
    if (log_->keep_pixels) {
      for (uint32_t row = 0; row < height; ++row) {
        frame.pixels.insert(frame.pixels.end(), pixels + row * stride,
                            pixels + row * stride + width * 4);
      }
    }
    log_->frames.push_back(std::move(frame));
    log_->order.push_back(index);
    if (inner_) inner_->video(pixels, stride, width, height, index);
    if (log_->on_video) log_->on_video(index);
  }

  void audio(std::span<const int16_t> samples, int64_t position) override {
    size_t nonzero = 0;
    for (int16_t s : samples) nonzero += s != 0;
    log_->chunks.push_back({position, samples.size(), nonzero});
    log_->order.push_back(-1 - position);
    if (log_->keep_sound) log_->sound.insert(log_->sound.end(), samples.begin(), samples.end());
    if (inner_) inner_->audio(samples, position);
  }

  void finish() override {
    if (inner_) inner_->finish();
    log_->finished = true;
  }

 private:
  std::shared_ptr<WriterLog> log_;
  std::unique_ptr<Writer> inner_;
};

// How a QueuedWriter's encoder behaves: one encode that runs long, one that fails.
struct EncoderScript {
  int64_t slow_index = -1;  // this frame's encode takes `slow_for` of the clock's time
  int64_t slow_for = 0;
  int64_t failing_index = -1;  // this frame's encode raises `failure`
  int32_t failure = hresult::E_FAIL;
  // What reached the encoder, in order: a frame as its index, a sound chunk as -1 - position.
  std::vector<int64_t> encoded;
};

// A RecordingWriter whose video and sound go through a real EncodeQueue, as the writers' do:
// the calls are logged as they are made, on the caller's thread, and the encoding thread notes
// what reaches it. A slow encode holds the encoding thread until the clock has moved past its
// end; when the caller would have to wait for a picture meanwhile, the clock is moved there, as
// time passes while a real encoder works.
class QueuedWriter final : public Writer {
 public:
  static constexpr size_t kPictures = 4;

  QueuedWriter(std::shared_ptr<WriterLog> log, std::shared_ptr<EncoderScript> script,
               platform::Clock& clock)
      : calls_(std::move(log)), script_(std::move(script)), clock_(clock) {
    queue_.emplace(kPictures, [this](EncodeJob& job) { encode(job); });
  }
  ~QueuedWriter() override {
    open_gate();
    queue_.reset();
  }

  void video(const uint8_t* pixels, uint32_t stride, uint32_t width, uint32_t height,
             int64_t index) override {
    calls_.video(pixels, stride, width, height, index);
    const int64_t now = clock_.now();
    if (index == script_->slow_index) slow_until_ = now + script_->slow_for;
    if (slow_until_ >= 0 && (now >= slow_until_ || pool_full())) {
      // The caller would wait for the slow encode to end: the clock goes on meanwhile.
      if (now < slow_until_) clock_.sleep_until(slow_until_);
      open_gate();
    }
    const size_t picture = queue_->acquire();
    std::unique_lock lock(mutex_);
    ++pushed_;
    ++pushed_pictures_;
    lock.unlock();
    queue_->push_picture(0, picture, index, 0);
  }

  void audio(std::span<const int16_t> samples, int64_t position) override {
    calls_.audio(samples, position);
    std::unique_lock lock(mutex_);
    ++pushed_;
    lock.unlock();
    queue_->push_sound(0, {reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()},
                       position, 0);
  }

  void finish() override {
    open_gate();
    queue_->flush();
    calls_.finish();
  }

 private:
  void encode(EncodeJob& job) {
    std::unique_lock lock(mutex_);
    const bool video = job.kind == EncodeJob::Kind::video;
    if (video && job.time == script_->slow_index) {
      in_slow_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return gate_open_; });
      in_slow_ = false;
    }
    ++encoded_;
    if (video) ++encoded_pictures_;
    changed_.notify_all();
    if (video && job.time == script_->failing_index) throw hresult_error(script_->failure);
    script_->encoded.push_back(video ? job.time : -1 - job.time);
  }

  // Whether the next acquire would wait on the slow encode: once the encoding thread has caught
  // up with everything before it, every picture is either in it or queued behind it.
  bool pool_full() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return encoded_ == pushed_ || in_slow_; });
    return in_slow_ && pushed_pictures_ - encoded_pictures_ >= int64_t{kPictures};
  }

  void open_gate() {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
    slow_until_ = -1;
    changed_.notify_all();
  }

  RecordingWriter calls_;
  std::shared_ptr<EncoderScript> script_;
  platform::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t pushed_ = 0;  // jobs
  int64_t encoded_ = 0;
  int64_t pushed_pictures_ = 0;
  int64_t encoded_pictures_ = 0;
  bool in_slow_ = false;
  bool gate_open_ = false;
  int64_t slow_until_ = -1;
  std::optional<EncodeQueue> queue_;
};

// A writer factory that hands out QueuedWriters.
inline auto queued_writer_factory(std::shared_ptr<WriterLog> log,
                                  std::shared_ptr<EncoderScript> script, platform::Clock& clock) {
  return [log, script, &clock](const char16_t*, uint32_t width, uint32_t height, bool,
                               bool) -> std::unique_ptr<Writer> {
    log->created = true;
    log->width = width;
    log->height = height;
    return std::make_unique<QueuedWriter>(log, script, clock);
  };
}

// A writer factory that hands out RecordingWriters logging into `log`.
inline auto recording_writer_factory(std::shared_ptr<WriterLog> log) {
  return [log](const char16_t*, uint32_t width, uint32_t height, bool,
               bool) -> std::unique_ptr<Writer> {
    log->created = true;
    log->width = width;
    log->height = height;
    return std::make_unique<RecordingWriter>(log);
  };
}
