// Runs slow work on the runtime's blocking pool and waits for it on the calling task.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "platform/shell.h"
#include "result.h"

// A job that ends by an exception fails the command with the runtime's description of it;
// the program goes on.
template <class R>
R run_blocking(platform::Shell& shell, std::function<R()> job) {
  auto promise = std::make_shared<std::promise<R>>();
  auto answer = promise->get_future();
  shell.spawn_blocking([promise, job = std::move(job)] {
    try {
      promise->set_value(job());
    } catch (const std::exception& error) {
      promise->set_value(Failure{std::string("blocking job failed: ") + error.what()});
    } catch (...) {
      promise->set_value(Failure{"blocking job failed"});
    }
  });
  return answer.get();
}
