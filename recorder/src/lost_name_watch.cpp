#include "lost_name_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "messages.h"
#include "os_error.h"
#include "recorder_access.h"
#include "same_path.h"
#include "save_history.h"

namespace {

// How often the recording looks whether its partial file still has its name and, once it went,
// adds what was recorded since to the copy: what a process that dies now may lose. The system
// tells at once when the name goes; the looks catch what it does not tell (a file system mounted
// over the folder).
constexpr auto kWatchTurn = std::chrono::milliseconds(100);

}  // namespace

std::string joined(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return fmt::format("{} · {}", first, second);
}

void relist(std::vector<std::filesystem::path>& pending,
            const std::vector<std::filesystem::path>& gone,
            const std::optional<std::filesystem::path>& now) {
  const auto listed = [&](const std::filesystem::path& entry) {
    if (now && same_path(entry, *now)) return true;
    return std::any_of(gone.begin(), gone.end(),
                       [&](const auto& name) { return same_path(entry, name); });
  };
  const auto at =
      static_cast<size_t>(std::find_if(pending.begin(), pending.end(), listed) - pending.begin());
  std::erase_if(pending, listed);
  if (now) pending.insert(pending.begin() + std::min(at, pending.size()), *now);
}

LostNameWatch::LostNameWatch(const Recorder& recorder, const std::filesystem::path& partial,
                             const HeldPartial& held, const SecondName& second,
                             WriteBack& write_back, LostName& lost)
    : recorder_(recorder),
      held_(held),
      second_(second),
      write_back_(write_back),
      lost_(lost),
      name_(platform::watch_name(partial)) {
  thread_ = std::thread([this] { run(); });
}

LostNameWatch::~LostNameWatch() {
  stop_ = true;
  name_->wake();
  thread_.join();
}

void LostNameWatch::run() {
  for (;;) {
    (void)name_->wait(kWatchTurn);
    if (stop_) return;
    turn();
  }
}

void LostNameWatch::turn() {
  if (!engine_has_file()) return;
  if (!held_.lost()) return;
  // The second name already holds the whole recording: nothing to copy.
  const bool second = second_.stands();
  const auto where = second ? second_.path() : write_back_.keep_current();
  const std::string passed = second ? std::string() : write_back_.passed_over();
  const std::string notice =
      where ? joined(fmt::format(text::partial_lost_copying, display_path(*where)), passed)
            : fmt::format(text::partial_lost_nowhere, passed);
  std::lock_guard guard(RecorderAccess::lock(recorder_));
  RecorderState& state = RecorderAccess::state(recorder_);
  if (!lost_.message_before) lost_.message_before = state.message;
  state.message = joined(*lost_.message_before, notice);
  if (where && *where != lost_.listed) {
    relist(state.pending, {lost_.listed}, where);
    lost_.listed = *where;
    // A failure here is told by the end's own history write, which most likely fails too.
    (void)save_history(recorder_.history_dir(), state, std::nullopt);
  }
}

bool LostNameWatch::engine_has_file() {
  if (engine_has_file_) return true;
  std::lock_guard guard(RecorderAccess::lock(recorder_));
  engine_has_file_ = RecorderAccess::state(recorder_).frames > 0;
  return engine_has_file_;
}
