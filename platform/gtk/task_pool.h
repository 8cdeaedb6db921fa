// The task runtime: a few workers for tasks, and a thread of its own for each blocking job.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class TaskPool {
 public:
  explicit TaskPool(size_t workers);
  // Waits for the workers to finish the tasks they run; queued tasks are dropped.
  ~TaskPool();

  void spawn(std::function<void()> task);
  // Blocking jobs never hold a worker: each gets a detached thread.
  static void spawn_blocking(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace platform
