// Watching a recording's partial file for the loss of its name, beside the engine's loop, so that
// the loop never waits. Once the name is gone the watch lists the recording's second name in the
// history in place of the partial file, or, where there is none, keeps a copy of the recording
// current and lists that, and tells the user where the recording goes on. The copy is made as
// soon as the system tells that the name went: a process killed right after would otherwise
// leave nothing behind.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "held_partial.h"
#include "platform/name_watch.h"
#include "recorder.h"
#include "second_name.h"
#include "write_back.h"

// What a recording whose partial file lost its name has told the state so far.
struct LostName {
  // The message before the first notice, which the notices follow.
  std::optional<std::string> message_before;
  // The file the history lists for this recording: the partial file, then where it went on.
  std::filesystem::path listed;
};

// "{first} · {second}", or the one that is not empty.
std::string joined(const std::string& first, const std::string& second);

// Takes every entry naming one of `gone` (or `now`) out of the pending list and puts `now`, when
// given, where the first of them stood, or at the end.
void relist(std::vector<std::filesystem::path>& pending,
            const std::vector<std::filesystem::path>& gone,
            const std::optional<std::filesystem::path>& now);

// Watches from construction until destruction, on a thread of its own.
class LostNameWatch {
 public:
  LostNameWatch(const Recorder& recorder, const std::filesystem::path& partial,
                const HeldPartial& held, const SecondName& second, WriteBack& write_back,
                LostName& lost);
  ~LostNameWatch();
  LostNameWatch(const LostNameWatch&) = delete;
  LostNameWatch& operator=(const LostNameWatch&) = delete;

 private:
  void run();
  void turn();
  // The engine makes the file anew when it opens it, after it has set up its capture. A name
  // gone before then is not the held file's loss: acting on it would make the folder again and
  // put a copy under the partial name, which the engine would then open and write into while
  // the end wrote the empty held file over it. The first written frame says the engine has the
  // file open.
  bool engine_has_file();

  const Recorder& recorder_;
  const HeldPartial& held_;
  const SecondName& second_;
  WriteBack& write_back_;
  LostName& lost_;
  const std::unique_ptr<platform::NameWatch> name_;
  std::atomic<bool> stop_{false};
  bool engine_has_file_ = false;  // only the watch's thread reads and writes it
  std::thread thread_;
};
