/*
 * Stands in for the native engine with one shared state object that tests script and then inspect.
 * Each engine entry takes the lock, logs its call or copies out what it needs, and answers with
 * the scripted value; the test's callbacks run with the lock released. A recording runs as a loop
 * on its caller's thread, polling the control callback, writing scripted bytes and reporting
 * progress each turn. The hold and parked flags, sharing one condition variable, let a test stop
 * that loop at a known point and let it go again.
 */
#include "engine_double.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "utf16.h"

namespace {

EngineDouble* the_double = new EngineDouble;  // never destroyed: detached threads may outlive main

// A null pointer becomes an empty string, and text that does not convert becomes "?", so a logged
// call always has something to compare.
std::string text(const char16_t* value) { return value ? utf16::to_utf8(value).value_or("?") : ""; }

// Writes the text into a UTF-16 buffer the way the engine does: whole with its NUL, or not at
// all. A text exactly as long as the buffer is written without a NUL, which callers must bear.
bool fill(char16_t* buffer, std::uint32_t capacity, const std::u16string& value) {
  // With a capacity of 5, four characters get a NUL at index 4, five fill the buffer without one,
  // and six leave it untouched.
  if (value.size() > capacity) return false;
  std::copy(value.begin(), value.end(), buffer);
  if (value.size() < capacity) buffer[value.size()] = u'\0';
  return true;
}

void observe(const std::string& what) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard guard(the_double->lock);
    // Copied so that the observer runs unlocked: the mutex is not recursive, and an observer that
    // calls back into the double would otherwise deadlock.
    observer = the_double->observer;
  }
  if (observer) observer(what);
}

// Parks the recording here for as long as the test holds it.
void wait_while_held(EngineDouble& engine) {
  std::unique_lock guard(engine.lock);
  if (!engine.hold) return;
  engine.parked = true;
  // Wakes a test waiting in park_recording. The wait below gives up the lock while it sleeps, so
  // the test can read the state and clear the hold.
  engine.changed.notify_all();
  engine.changed.wait(guard, [&] { return !engine.hold; });
  engine.parked = false;
}

}  // namespace

EngineDouble& engine_double() { return *the_double; }

// Clears the hold without notifying, so a recording still parked is not woken by this; release it
// and let it end before resetting.
void reset_engine_double() {
  EngineDouble& engine = *the_double;
  std::lock_guard guard(engine.lock);
  engine.monitors = {primary_monitor()};
  engine.recording = RecordingScript{};
  engine.verify_result = engine.writer_result = engine.loopback_result = engine.device_name_result =
      hresult::S_OK;
  engine.device_name = u"Pelmora-Test-Speakers";
  engine.videos_found = true;
  engine.videos_folder = u"/home/user/Videos";
  engine.excluded_from_capture = false;
  engine.selector_result = 1;
  engine.selected = {0, 0, 0, 0};
  engine.record_calls.clear();
  engine.probe_calls.clear();
  engine.verified.clear();
  engine.loopback_probes = engine.device_name_queries = 0;
  engine.borders.clear();
  engine.selector_calls.clear();
  engine.hold = engine.parked = false;
  engine.observer = nullptr;
}

void park_recording() {
  EngineDouble& engine = *the_double;
  std::unique_lock guard(engine.lock);
  engine.hold = true;
  // Waits with no time limit, so a recording must be running or about to start, and must reach
  // another poll.
  engine.changed.wait(guard, [&] { return engine.parked; });
}

void hold_recording() {
  std::lock_guard guard(the_double->lock);
  the_double->hold = true;
}

void release_recording() {
  EngineDouble& engine = *the_double;
  std::lock_guard guard(engine.lock);
  engine.hold = false;
  engine.changed.notify_all();
}

ScriptedMonitor primary_monitor() {
  return ScriptedMonitor{u"\\\\?\\DISPLAY#PEL0001#1", u"Generic Monitor", 0, 0, 1920, 1080, true};
}

extern "C" int32_t record_screen(const char16_t* device_id, int32_t monitor_left,
                                 int32_t monitor_top, int32_t monitor_width, int32_t monitor_height,
                                 int32_t x, int32_t y, int32_t width, int32_t height,
                                 uint8_t cursor, uint8_t webm, uint8_t sound, const char16_t* path,
                                 ControlCallback control, ProgressCallback progress, void* context,
                                 int32_t* interrupted) {
  EngineDouble& engine = engine_double();
  RecordingScript script;
  const std::string file = text(path);
  {
    std::lock_guard guard(engine.lock);
    // A copy, so changes a test makes to the script during the run apply only to later calls.
    script = engine.recording;
    engine.record_calls.push_back(RecordCall{text(device_id), monitor_left, monitor_top,
                                             monitor_width, monitor_height, x, y, width, height,
                                             cursor != 0, webm != 0, sound != 0, file});
  }
  if (script.before_open) script.before_open();
  // Unless the script creates the file, a missing one leaves fd at -1 and the run goes on,
  // reporting frames without writing.
  const int fd = ::open(file.c_str(),
                        O_WRONLY | O_CLOEXEC | (script.creates_file ? O_CREAT | O_TRUNC : 0), 0644);
  if (script.creates_file && fd < 0) return hresult::E_FAIL;
  std::int64_t frames = 0;
  size_t scripted = 0;
  for (;;) {
    // Held before the poll, so a command the test sets while the recording is parked is the one it
    // reads on release.
    wait_while_held(engine);
    const int32_t command = control(context);
    if (command == ControlStop) break;
    // A paused turn writes and reports nothing, but still sleeps and polls again, so a stop gets
    // through during a pause.
    if (command != ControlPause) {
      if (!script.reported_frames.empty()) {
        if (scripted == script.reported_frames.size()) break;
        frames = script.reported_frames[scripted++];
      } else {
        // With a limit of 3, frames 1, 2 and 3 are reported and the fourth turn ends after its
        // control poll; 0 ends before any frame.
        if (script.stop_after_frames >= 0 && frames >= script.stop_after_frames) break;
        ++frames;
      }
      if (fd >= 0) {
        // Written once a turn, whatever the count: a scripted jump from 1 to 10 frames still adds
        // one frame's bytes.
        const std::string bytes(script.bytes_per_frame, 'F');
        (void)!::write(fd, bytes.data(), bytes.size());
      }
      const bool audio_failed = script.audio_fails_at >= 0 && frames >= script.audio_fails_at;
      progress(context, frames, audio_failed ? 1 : 0);
      if (script.after_frame) script.after_frame(frames);
    }
    std::this_thread::sleep_for(script.turn);
  }
  if (fd >= 0) ::close(fd);
  // Written only when scripted, so the caller must set it to 0 beforehand.
  if (script.interrupted) *interrupted = 1;
  return script.result;
}

extern "C" int32_t verify_media_file(const char16_t* path) {
  EngineDouble& engine = engine_double();
  const std::string file = text(path);
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened is logged with empty bytes, and the scripted result is still
  // returned.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::lock_guard guard(engine.lock);
  engine.verified.emplace_back(file, bytes);
  return engine.verify_result;
}

extern "C" int32_t enum_display_monitors(MonitorCallback callback, void* user) {
  std::vector<ScriptedMonitor> monitors;
  {
    std::lock_guard guard(engine_double().lock);
    // Copied so that the callback runs unlocked; the strings it is handed last only until this
    // function returns.
    monitors = engine_double().monitors;
  }
  for (const auto& m : monitors) {
    callback(m.id.c_str(), m.name.c_str(), m.left, m.top, m.width, m.height, m.primary, user);
  }
  return 1;
}

extern "C" int32_t get_default_audio_device_name(char16_t* buffer, uint32_t capacity) {
  EngineDouble& engine = engine_double();
  std::lock_guard guard(engine.lock);
  ++engine.device_name_queries;
  // Only negative codes are failures; any other scripted value goes on to fill the buffer.
  if (engine.device_name_result < 0) return engine.device_name_result;
  return fill(buffer, capacity, engine.device_name) ? hresult::S_OK : hresult::E_FAIL;
}

extern "C" int32_t probe_writer(const char16_t* path, int32_t width, int32_t height, uint8_t webm,
                                uint8_t sound) {
  EngineDouble& engine = engine_double();
  std::lock_guard guard(engine.lock);
  engine.probe_calls.push_back(ProbeCall{text(path), width, height, webm != 0, sound != 0});
  return engine.writer_result;
}

extern "C" int32_t probe_loopback_audio() {
  EngineDouble& engine = engine_double();
  std::lock_guard guard(engine.lock);
  ++engine.loopback_probes;
  return engine.loopback_result;
}

extern "C" int32_t get_videos_folder(char16_t* buffer, uint32_t capacity) {
  EngineDouble& engine = engine_double();
  std::lock_guard guard(engine.lock);
  return engine.videos_found && fill(buffer, capacity, engine.videos_folder) ? 1 : 0;
}

extern "C" int32_t run_region_selector(int32_t x, int32_t y, int32_t width, int32_t height,
                                       SelectedRegion* out) {
  EngineDouble& engine = engine_double();
  std::lock_guard guard(engine.lock);
  engine.selector_calls.push_back({x, y, width, height});
  // For any other answer the caller's region stays as it was.
  if (engine.selector_result == 1) *out = engine.selected;
  return engine.selector_result;
}

extern "C" void show_region_border(int32_t x, int32_t y, int32_t width, int32_t height,
                                   uint8_t editable, uint32_t id) {
  EngineDouble& engine = engine_double();
  std::lock_guard guard(engine.lock);
  engine.borders.push_back({x, y, width, height, editable != 0, id});
}

extern "C" void set_region_border_visible(uint8_t visible) {
  observe(visible ? "border shown" : "border hidden");
}

extern "C" int32_t flush_dwm() {
  observe("flush");
  return hresult::S_OK;
}

extern "C" uint8_t is_excluded_from_capture(NativeWindow) {
  EngineDouble& engine = engine_double();
  std::lock_guard guard(engine.lock);
  return engine.excluded_from_capture ? 1 : 0;
}
