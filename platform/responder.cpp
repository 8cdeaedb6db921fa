#include <mutex>

#include "platform/shell.h"

namespace platform {

struct Responder::State {
  std::mutex mutex;
  Sink sink;
  bool done = false;
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

namespace {
// Takes the sink out under the lock so that only the first answer reaches it.
Responder::Sink take(std::mutex& mutex, bool& done, Responder::Sink& sink) {
  std::lock_guard lock(mutex);
  if (done) return nullptr;
  done = true;
  return std::move(sink);
}
}  // namespace

void Responder::answer(std::string json) {
  if (auto sink = take(state_->mutex, state_->done, state_->sink)) sink(true, std::move(json));
}

void Responder::reject(std::string text) {
  if (auto sink = take(state_->mutex, state_->done, state_->sink)) sink(false, std::move(text));
}

bool Responder::done() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

}  // namespace platform
