// A scripted engine for the recorder's and the program's tests: monitors, recordings that obey
// the control callback and report progress (and can be held before their next control poll),
// canned answers for the probes and queries, and overlay, compositor and capture-exclusion
// entries that record what they were asked.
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

// How the next record_screen calls behave.
struct RecordingScript {
  std::int32_t result = hresult::S_OK;
  bool interrupted = false;
  // The engine ends by itself after this many frames (as when the screen changes); -1 never.
  std::int64_t stop_after_frames = -1;
  // From this frame on every progress report says the sound has failed; -1 never.
  std::int64_t audio_fails_at = -1;
  // When not empty: report exactly these counts, one a turn, then end.
  std::vector<std::int64_t> reported_frames;
  std::chrono::microseconds turn{200};
  // What each written frame adds to the file.
  std::size_t bytes_per_frame = 1;
  // Called on the recording thread after each written frame with the frame count.
  std::function<void(std::int64_t frames)> after_frame;
  // Called on the recording thread before the engine opens the file.
  std::function<void()> before_open;
  // Opens the file as the real writers do: created anew, or the recording fails.
  bool creates_file = false;
};

struct RecordCall {
  std::string device_id;
  std::int32_t monitor_left, monitor_top, monitor_width, monitor_height;
  std::int32_t x, y, width, height;
  bool cursor, webm, sound;
  std::string path;
};

struct ProbeCall {
  std::string path;
  std::int32_t width, height;
  bool webm, sound;
};

struct BorderCall {
  std::int32_t x, y, width, height;
  bool editable;
  std::uint32_t id;
};

struct EngineDouble {
  // Set by the test before it acts; read by the engine functions.
  std::vector<ScriptedMonitor> monitors;
  RecordingScript recording;
  std::int32_t verify_result = hresult::S_OK;
  std::int32_t writer_result = hresult::S_OK;
  std::int32_t loopback_result = hresult::S_OK;
  std::int32_t device_name_result = hresult::S_OK;
  std::u16string device_name = u"Pelmora-Test-Speakers";
  bool videos_found = true;
  std::u16string videos_folder = u"/home/user/Videos";
  bool excluded_from_capture = false;
  // run_region_selector's answer and the region it writes.
  std::int32_t selector_result = 1;
  SelectedRegion selected{0, 0, 0, 0};

  // What the engine was asked, guarded by `lock`.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<RecordCall> record_calls;
  std::vector<ProbeCall> probe_calls;
  // The verified file's path and its bytes at the time of the check.
  std::vector<std::pair<std::string, std::string>> verified;
  int loopback_probes = 0;
  int device_name_queries = 0;
  std::vector<BorderCall> borders;
  std::vector<std::vector<std::int32_t>> selector_calls;
  // While set, a recording stops before its next control poll and reports itself parked.
  bool hold = false;
  bool parked = false;
  // Called (on the calling thread) with "flush", "border hidden", "border shown" as the
  // program reaches those entries, so a test can order them against window operations.
  std::function<void(const std::string&)> observer;
};

// The one double; reset() before each test.
EngineDouble& engine_double();
void reset_engine_double();

// Holds the running recording before its next control poll and waits until it is there.
void park_recording();
// Holds recordings before their next control poll, without waiting (none may run yet).
void hold_recording();
void release_recording();

// The monitor the tests usually record: 1920 by 1080 at the origin, primary.
ScriptedMonitor primary_monitor();
