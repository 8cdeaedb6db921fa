/*
 * Runs encoding jobs in order on one thread and tracks which pool pictures are in use. acquire
 * marks a picture as held, the push methods queue work, and run takes jobs from the front, encodes
 * them with the mutex released and frees their pictures. The mutex guards the jobs, the held
 * flags, the spare buffers and the failure. The first exception from a job is kept, and later
 * acquire, push and flush calls rethrow it on the caller's thread.
 */
#include "encode_queue.h"

#include <algorithm>

EncodeQueue::EncodeQueue(size_t pictures, std::function<void(EncodeJob&)> encode)
    : encode_(std::move(encode)),
      held_(pictures, false),
      limit_(pictures),
      thread_([this] { run(); }) {}

EncodeQueue::~EncodeQueue() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the thread cannot miss it between testing its condition and going to
    // sleep.
    ending_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void EncodeQueue::raise_failure() const {
  if (failure_) std::rethrow_exception(failure_);
}

void EncodeQueue::set_limit(size_t pictures) {
  {
    std::lock_guard lock(mutex_);
    // A limit of 0 becomes 1, since with 0 acquire could wait forever. Lowering it takes no
    // picture back; acquire waits until enough are returned.
    limit_ = std::max<size_t>(1, std::min(pictures, held_.size()));
  }
  done_.notify_all();
}

size_t EncodeQueue::acquire() {
  std::unique_lock lock(mutex_);
  size_t free = held_.size();
  done_.wait(lock, [&] {
    free = static_cast<size_t>(std::find(held_.begin(), held_.end(), false) - held_.begin());
    const auto busy = static_cast<size_t>(std::count(held_.begin(), held_.end(), true));
    // With a pool of 4, a limit of 2 and pictures 0 and 1 held, picture 2 is free but busy is 2,
    // so the caller waits.
    return failure_ || (free < held_.size() && busy < limit_);
  });
  // Must come before the flag is set: a failure also ends the wait, and `free` may then be past
  // the end.
  raise_failure();
  held_[free] = true;
  return free;
}

void EncodeQueue::release(size_t picture) {
  std::lock_guard lock(mutex_);
  held_.at(picture) = false;
}

void EncodeQueue::push(EncodeJob job, std::unique_lock<std::mutex>& lock) {
  raise_failure();
  job.queued = std::chrono::steady_clock::now();
  jobs_.push_back(std::move(job));
  lock.unlock();
  work_.notify_one();
}

void EncodeQueue::push_picture(uint32_t stream, size_t picture, int64_t time, int64_t duration) {
  std::unique_lock lock(mutex_);
  // push is about to raise, so no job will ever give this picture back; it is returned here.
  if (failure_) held_.at(picture) = false;
  push({EncodeJob::Kind::video, stream, picture, time, duration, {}, {}}, lock);
}

void EncodeQueue::push_sound(uint32_t stream, std::span<const uint8_t> bytes, int64_t time,
                             int64_t duration) {
  std::unique_lock lock(mutex_);
  raise_failure();
  std::vector<uint8_t> copy;
  if (!spare_.empty()) {
    copy = std::move(spare_.back());
    spare_.pop_back();
  }
  copy.assign(bytes.begin(), bytes.end());
  push({EncodeJob::Kind::audio, stream, 0, time, duration, std::move(copy), {}}, lock);
}

void EncodeQueue::flush() {
  std::unique_lock lock(mutex_);
  // A job being encoded has already left jobs_, so an empty queue alone does not mean the work is
  // done.
  done_.wait(lock, [&] { return failure_ || (jobs_.empty() && !encoding_); });
  raise_failure();
}

void EncodeQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // ending, and nothing left to encode
    EncodeJob job = std::move(jobs_.front());
    jobs_.pop_front();
    encoding_ = true;
    // Encoding runs without the mutex, so the caller can go on acquiring and queuing meanwhile.
    lock.unlock();
    std::exception_ptr failed;
    try {
      encode_(job);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    encoding_ = false;
    if (job.kind == EncodeJob::Kind::video) {
      held_[job.picture] = false;
    } else {
      // The buffer keeps its capacity for a later push_sound.
      spare_.push_back(std::move(job.sound));
    }
    if (failed && !failure_) {
      // Nothing after a failed job can make a valid file: drop the rest.
      failure_ = failed;
      for (const EncodeJob& dropped : jobs_) {
        if (dropped.kind == EncodeJob::Kind::video) held_[dropped.picture] = false;
      }
      jobs_.clear();
    }
    done_.notify_all();
  }
}
