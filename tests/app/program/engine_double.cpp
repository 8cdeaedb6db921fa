/*
 * Implements the engine's C entry points for the tests, answering from one shared EngineDouble.
 * Tests set its fields as a script and read back the paths, borders and selector calls it
 * collects; its mutex guards both sides, since the program may call from other threads. A
 * recording copies its script once, then loops: wait while held, poll control, write a frame,
 * report progress. The hold and parked flags with their condition variable let a test stop that
 * loop between polls. Border visibility and flushes go to the observer instead.
 */
#include "engine_double.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "utf16.h"

namespace {

EngineDouble* the_double = new EngineDouble;  // never destroyed: detached threads may outlive main

// A null pointer gives an empty string, and text that does not convert gives "?".
std::string text(const char16_t* value) { return value ? utf16::to_utf8(value).value_or("?") : ""; }

void observe(const std::string& what) {
  std::function<void(const std::string&)> observer;
  {
    // The observer is copied under the lock but called after it is released, so it may use the
    // double itself without a deadlock.
    std::lock_guard guard(the_double->lock);
    observer = the_double->observer;
  }
  if (observer) observer(what);
}

}  // namespace

EngineDouble& engine_double() { return *the_double; }

// Release a held recording before calling this: hold is cleared here without a notify, so a
// waiting recording would not be woken.
void reset_engine_double() {
  EngineDouble& engine = *the_double;
  std::lock_guard guard(engine.lock);
  engine.monitors = {primary_monitor()};
  engine.recording = RecordingScript{};
  engine.writer_result = engine.verify_result = hresult::S_OK;
  engine.excluded_from_capture = false;
  engine.selector_result = 1;
  engine.selected = {0, 0, 0, 0};
  engine.hold = engine.parked = false;
  engine.record_paths.clear();
  engine.borders.clear();
  engine.selector_calls.clear();
  engine.observer = nullptr;
}

void park_recording() {
  EngineDouble& engine = *the_double;
  std::unique_lock guard(engine.lock);
  engine.hold = true;
  // The wait gives up the lock, which the recording needs to mark itself parked. There is no
  // timeout, so a recording must be running or about to run.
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

extern "C" int32_t record_screen(const char16_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, int32_t, int32_t, uint8_t, uint8_t, uint8_t,
                                 const char16_t* path, ControlCallback control,
                                 ProgressCallback progress, void* context, int32_t* interrupted) {
  EngineDouble& engine = engine_double();
  RecordingScript script;
  const std::string file = text(path);
  {
    std::lock_guard guard(engine.lock);
    // Later changes to the script do not affect a recording that has already begun.
    script = engine.recording;
    engine.record_paths.push_back(file);
  }
  // There is no O_CREAT, so the file must already exist. If opening fails, frames are still
  // counted and reported but nothing is written.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  std::int64_t frames = 0;
  for (;;) {
    {
      std::unique_lock guard(engine.lock);
      if (engine.hold) {
        engine.parked = true;
        engine.changed.notify_all();
        engine.changed.wait(guard, [&] { return !engine.hold; });
        engine.parked = false;
      }
    }
    const int32_t command = control(context);
    if (command == ControlStop) break;
    // A paused recording adds no frame and reports no progress, but keeps polling so that it
    // notices a resume or stop.
    if (command != ControlPause) {
      ++frames;
      // One byte is written per frame, so three frames leave "FFF". The "!" uses the result, as a
      // cast to void alone does not silence the unused-result warning in GCC.
      if (fd >= 0) (void)!::write(fd, "F", 1);
      progress(context, frames, 0);
    }
    std::this_thread::sleep_for(script.turn);
  }
  if (fd >= 0) ::close(fd);
  if (script.interrupted) *interrupted = 1;
  return script.result;
}

extern "C" int32_t verify_media_file(const char16_t*) {
  std::lock_guard guard(engine_double().lock);
  return engine_double().verify_result;
}

extern "C" int32_t enum_display_monitors(MonitorCallback callback, void* user) {
  std::vector<ScriptedMonitor> monitors;
  {
    // The list is copied so that the callback runs without the lock. The strings it receives live
    // only until this function returns.
    std::lock_guard guard(engine_double().lock);
    monitors = engine_double().monitors;
  }
  for (const auto& m : monitors) {
    callback(m.id.c_str(), m.name.c_str(), m.left, m.top, m.width, m.height, m.primary, user);
  }
  return 1;
}

extern "C" int32_t get_default_audio_device_name(char16_t* buffer, uint32_t capacity) {
  const std::u16string name = u"Pelmora-Test-Speakers";
  // The terminator needs a place too: the name has 21 characters, so a capacity of 21 fails and 22
  // is enough.
  if (name.size() >= capacity) return hresult::E_FAIL;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = u'\0';
  return hresult::S_OK;
}

extern "C" int32_t probe_writer(const char16_t*, int32_t, int32_t, uint8_t, uint8_t) {
  std::lock_guard guard(engine_double().lock);
  return engine_double().writer_result;
}

extern "C" int32_t probe_loopback_audio() { return hresult::S_OK; }

extern "C" int32_t get_videos_folder(char16_t* buffer, uint32_t capacity) {
  const std::u16string folder = u"/home/user/Videos";
  // Success is 1 and failure 0 here, unlike the entries that return an HRESULT, where S_OK is 0.
  if (folder.size() >= capacity) return 0;
  std::copy(folder.begin(), folder.end(), buffer);
  buffer[folder.size()] = u'\0';
  return 1;
}

extern "C" int32_t run_region_selector(int32_t x, int32_t y, int32_t width, int32_t height,
                                       SelectedRegion* out) {
  std::lock_guard guard(engine_double().lock);
  engine_double().selector_calls.push_back({x, y, width, height});
  // The region is written only for result 1. For other results the caller's value stays as it was.
  if (engine_double().selector_result == 1) *out = engine_double().selected;
  return engine_double().selector_result;
}

extern "C" void show_region_border(int32_t x, int32_t y, int32_t width, int32_t height,
                                   uint8_t editable, uint32_t id) {
  std::lock_guard guard(engine_double().lock);
  engine_double().borders.push_back({x, y, width, height, editable != 0, id});
}

extern "C" void set_region_border_visible(uint8_t visible) {
  observe(visible ? "border shown" : "border hidden");
}

extern "C" int32_t flush_dwm() {
  observe("flush");
  return hresult::S_OK;
}

extern "C" uint8_t is_excluded_from_capture(NativeWindow) {
  std::lock_guard guard(engine_double().lock);
  return engine_double().excluded_from_capture ? 1 : 0;
}
