// Folders, files and waiting for the recorder, shared by the recorder's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "monitors.h"
#include "recorder.h"
#include "tests/support/engine_double.h"
#include "tests/support/fixed_time.h"
#include "tests/support/temp_dir.h"

// The Monitor the engine double reports for `scripted`.
Monitor as_monitor(const ScriptedMonitor& scripted);

// Hooks with a fixed clock and the real thread start.
RecorderHooks fixed_clock_hooks();

// Polls the status until `done` holds; fails the test after a generous deadline.
RecorderStatus wait_for(const Recorder& recorder,
                        const std::function<bool(const RecorderStatus&)>& done);
RecorderStatus wait_until_not_busy(const Recorder& recorder);

// Resets the engine double before each test.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_engine_double(); }
};
