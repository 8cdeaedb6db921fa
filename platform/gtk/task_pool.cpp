/*
 * Runs queued tasks first come, first served on a fixed set of threads that share one queue and
 * one stop flag under a mutex.
 */
#include "platform/gtk/task_pool.h"

namespace platform {

TaskPool::TaskPool(size_t workers) {
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // Joining needs every worker awake, hence notify_all above.
  for (auto& worker : workers_) worker.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::spawn_blocking(std::function<void()> job) { std::thread(std::move(job)).detach(); }

void TaskPool::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the lock released, so a task can call spawn() without deadlocking.
    task();
  }
}

}  // namespace platform
