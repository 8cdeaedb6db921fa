// Takes encoding off the capturing thread. The caller converts each frame straight from the
// screen's buffer into a picture of a small pool that the encoder owns and queues it, with the
// sound chunks in between, to one encoding thread that runs them in the order they came. A slow
// encode is absorbed while the pool has a free picture; when none is left, the caller waits, and
// the recording loop then skips frame indices by its time rule as it always did.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

// One unit of work for the encoding thread. Times are in whatever unit the writer uses.
struct EncodeJob {
  enum class Kind { video, audio };
  Kind kind = Kind::video;
  uint32_t stream = 0;
  size_t picture = 0;  // video: the pool picture that holds the frame
  int64_t time = 0;
  int64_t duration = 0;
  std::vector<uint8_t> sound;                    // audio: the chunk's bytes
  std::chrono::steady_clock::time_point queued;  // when the caller handed it over
};

class EncodeQueue {
 public:
  // `encode` runs on the encoding thread, one job at a time. Whatever it raises stops the
  // queue: the jobs still waiting are dropped and every later call raises it again.
  EncodeQueue(size_t pictures, std::function<void(EncodeJob&)> encode);
  // Encodes what is still queued (unless encoding failed), then ends the thread. Never raises.
  ~EncodeQueue();
  EncodeQueue(const EncodeQueue&) = delete;
  EncodeQueue& operator=(const EncodeQueue&) = delete;

  size_t pictures() const { return held_.size(); }

  // Lets at most `pictures` (at least 1, at most the pool) be acquired, queued or encoded at
  // once, so that what waits can be bounded by time rather than by the pool's size: a slow
  // encoder then holds fewer frames that a crash or a stop would have to wait for.
  void set_limit(size_t pictures);

  // A picture that is neither queued nor being encoded; waits until one is.
  size_t acquire();
  // Gives back an acquired picture that will not be queued.
  void release(size_t picture);

  // Queues an acquired picture; it comes back to the pool once encoded.
  void push_picture(uint32_t stream, size_t picture, int64_t time, int64_t duration);
  // Queues a copy of a sound chunk.
  void push_sound(uint32_t stream, std::span<const uint8_t> bytes, int64_t time, int64_t duration);

  // Waits until everything queued so far has been encoded.
  void flush();

 private:
  void run();
  void push(EncodeJob job, std::unique_lock<std::mutex>& lock);
  void raise_failure() const;

  std::function<void(EncodeJob&)> encode_;
  std::mutex mutex_;
  std::condition_variable work_;  // to the encoding thread: a job, or the end
  std::condition_variable done_;  // to the caller: a picture came back, or the queue ran dry
  std::deque<EncodeJob> jobs_;
  std::vector<bool> held_;                   // by the caller, the queue or the encoder
  size_t limit_;                             // pictures that may be held at once
  std::vector<std::vector<uint8_t>> spare_;  // sound buffers to reuse
  bool encoding_ = false;
  bool ending_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once everything above exists
};
