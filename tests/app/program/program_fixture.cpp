/*
 * Runs the whole program inside a test, with the shell and the engine replaced by doubles and the
 * real recorder and watcher logic in between. The constructor installs hooks that count, record
 * and keep the threads the program starts; start_program must follow before app() or status() is
 * used. Tests then make page calls and pump the main queue by hand, since queued work runs just
 * when asked to. The destructor stops a running recording and joins the threads before the members
 * they use are destroyed.
 */
#include "program_fixture.h"

#include "tests/support/fixed_time.h"

using namespace std::chrono_literals;

nlohmann::json monitor_arg() {
  return {{"id", "\\\\?\\DISPLAY#PEL0001#1"},
          {"name", "Generic Monitor"},
          {"primary", true},
          {"left", 0},
          {"top", 0},
          {"width", 1920},
          {"height", 1080}};
}

nlohmann::json region_arg(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                          std::uint32_t height) {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

nlohmann::json start_args(nlohmann::json version, const std::string& folder) {
  return {{"version", std::move(version)},
          {"target", monitor_arg()},
          {"region", region_arg()},
          {"cursor", true},
          {"webm", true},
          {"sound", false},
          {"folder", folder}};
}

// Resets the engine double first, as it is shared between tests; a test sets its own engine values
// after this.
ProgramTest::ProgramTest() {
  reset_engine_double();
  shell_.data_dir = data_ / "local.pelmora";
  program_.environment.product_name = "Pelmora";
  program_.environment.handle_slot = &slot_;
  program_.environment.recorder_hooks.local_time = fixed_time;
  // The note comes before the thread exists, so the entry stands ahead of whatever the recording
  // causes. The thread is kept for the destructor to join.
  program_.environment.recorder_hooks.start_thread = [this](std::function<void()> body) {
    note("recording started");
    std::lock_guard lock(threads_lock_);
    threads_.emplace_back(std::move(body));
  };
  program_.environment.watcher_hooks.start_thread = [this](std::function<void()> body) {
    ++watcher_threads_;
    std::lock_guard lock(threads_lock_);
    threads_.emplace_back(std::move(body));
  };
  // Stores the period asked for but sleeps 1 ms: a watcher asking for 15 ms adds 15 to the list
  // and is back almost at once.
  program_.environment.watcher_hooks.sleep = [this](std::chrono::milliseconds period) {
    {
      std::lock_guard lock(sleeps_lock_);
      sleeps_.push_back(period);
    }
    std::this_thread::sleep_for(1ms);  // the period itself is the watcher's business
  };
  {
    std::lock_guard lock(engine_double().lock);
    engine_double().observer = [this](const std::string& what) {
      // Calls from other threads are dropped, because order_ and seen_operations_ have no lock.
      if (shell_.on_main_thread()) note(what);
    };
  }
}

// The order matters: a parked recording is released first, or it could never end and the join
// would hang.
ProgramTest::~ProgramTest() {
  release_recording();
  // Let a recording still running end, so no thread outlives the states it reaches.
  if (program_.app && is_busy(status().phase)) {
    const auto now = status();
    (void)app().recorder.control(now.session, now.version, "stop");
    // The status may have moved on between reading it and sending the stop, so a recording that is
    // still busy gets a second stop with fresh numbers.
    if (is_busy(status().phase)) {
      const auto again = status();
      (void)app().recorder.control(again.session, again.version, "stop");
    }
  }
  // Takes the threads out under the lock but joins them without it: pending work run here may
  // start another thread, whose hook needs the same lock. The loop repeats until no new ones were
  // added.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_lock_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& thread : threads) {
      while (thread.joinable()) {
        shell_.run_pending();
        thread.join();
      }
    }
  }
  shell_.run_pending();
  std::lock_guard lock(engine_double().lock);
  // The observer captures this fixture, and the engine double outlives it.
  engine_double().observer = nullptr;
}

// A failed ASSERT leaves just this function. Called from SetUp it also keeps the test body from
// running; called in a test body it does not.
void ProgramTest::start_program() {
  auto started = shell_.start(program_hooks(program_));
  ASSERT_TRUE(started.ok()) << started.error();
}

platform::FakeShell::Answer ProgramTest::call(const std::string& name, nlohmann::json args) {
  auto answer = shell_.call(name, std::move(args));
  // Waits for the call's task, if any; the answer is written under the shell's lock, which
  // the wait takes too.
  shell_.wait_tasks();
  EXPECT_TRUE(answer->done) << name << " was not answered";
  return *answer;
}

// A refused call gives null after recording the failure, so null with no failure means the command
// really answered null.
nlohmann::json ProgramTest::answer_json(const std::string& name, nlohmann::json args) {
  const auto answer = call(name, std::move(args));
  EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
  return answer.ok ? nlohmann::json::parse(answer.text) : nlohmann::json();
}

// Tests the condition before pumping, so one that already holds runs no queued work. The short
// sleep lets other threads make progress.
void ProgramTest::pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never held";
    shell_.run_pending();
    std::this_thread::sleep_for(1ms);
  }
}

RecorderStatus ProgramTest::start_recording() {
  const auto answer = answer_json("start", start_args(status().version, videos_.path().string()));
  EXPECT_EQ(answer.value("phase", ""), "starting") << answer.dump();
  return status();
}

void ProgramTest::wait_until_not_busy() {
  pump_until([&] { return !is_busy(status().phase); });
}

// Appends the window operations not seen yet, then the new entry. With "hide" recorded and "flush"
// noted, the order becomes hide, flush. A list shorter than the seen count, say 1 against 3, was
// cleared and is read from its start.
void ProgramTest::note(const std::string& what) {
  const auto& operations = panel().operations;
  if (seen_operations_ > operations.size()) seen_operations_ = 0;  // the test cleared them
  for (; seen_operations_ < operations.size(); ++seen_operations_) {
    order_.push_back(operations[seen_operations_]);
  }
  order_.push_back(what);
}

std::vector<std::string> ProgramTest::take_order() {
  // The empty note pulls in window operations made since the last one; its own entry is removed
  // again.
  note("");
  order_.pop_back();
  return std::exchange(order_, {});
}

int ProgramTest::sleeps_of(std::chrono::milliseconds period) {
  std::lock_guard lock(sleeps_lock_);
  return static_cast<int>(std::count(sleeps_.begin(), sleeps_.end(), period));
}
