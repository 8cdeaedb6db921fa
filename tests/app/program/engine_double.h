// A scripted engine for the program's tests, copied from the recorder's double and extended:
// recordings can be held before their next control poll, and the overlay, compositor and
// capture-exclusion entries record what the program asked of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"

struct ScriptedMonitor {
  std::u16string id;
  std::u16string name;
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  bool primary = false;
};

struct RecordingScript {
  std::int32_t result = hresult::S_OK;
  bool interrupted = false;
  std::chrono::microseconds turn{200};
};

struct BorderCall {
  std::int32_t x, y, width, height;
  bool editable;
  std::uint32_t id;
};

struct EngineDouble {
  std::vector<ScriptedMonitor> monitors;
  RecordingScript recording;
  std::int32_t writer_result = hresult::S_OK;
  std::int32_t verify_result = hresult::S_OK;
  bool excluded_from_capture = false;
  // run_region_selector's answer and the region it writes.
  std::int32_t selector_result = 1;
  SelectedRegion selected{0, 0, 0, 0};

  std::mutex lock;
  std::condition_variable changed;
  // While set, a recording stops before its next control poll and reports itself parked.
  bool hold = false;
  bool parked = false;
  std::vector<std::string> record_paths;
  std::vector<BorderCall> borders;
  std::vector<std::vector<std::int32_t>> selector_calls;
  // Called (on the calling thread) with "flush", "border hidden", "border shown" as the
  // program reaches those entries, so a test can order them against window operations.
  std::function<void(const std::string&)> observer;
};

EngineDouble& engine_double();
void reset_engine_double();

// Holds the running recording before its next control poll and waits until it is there.
void park_recording();
// Holds recordings before their next control poll, without waiting (none may run yet).
void hold_recording();
void release_recording();

ScriptedMonitor primary_monitor();
