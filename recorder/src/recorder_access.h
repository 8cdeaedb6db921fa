// The recorder's own code reaches the shared state through this; the shell does not.
#pragma once

#include <mutex>

#include "recorder.h"

class RecorderAccess {
 public:
  static std::mutex& lock(const Recorder& recorder) { return recorder.shared_->lock; }
  static RecorderState& state(const Recorder& recorder) { return recorder.shared_->state; }
  static const RecorderHooks& hooks(const Recorder& recorder) { return recorder.shared_->hooks; }
};
