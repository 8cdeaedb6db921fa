// Being told at once that a file's name may no longer lead to it: the file deleted or moved, a
// file put under its name, its folder or a folder above it removed or moved. What is told is only
// a reason to look again; the caller looks at the name itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

namespace platform {

class NameWatch {
 public:
  virtual ~NameWatch() = default;

  // Waits until something may have happened to the name, until `timeout` has passed, or until
  // wake() is called; true in the first case, as soon as the first sign comes. What has come by
  // then is told as one.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;

  // Ends the wait under way, or the next one, at once. Callable from any thread.
  virtual void wake() = 0;
};

// Watches the name `file` of an existing file and the folders on its way. Where the system cannot
// watch them, the watch tells nothing and every wait lasts its timeout: the caller then notices a
// change at its next look.
std::unique_ptr<NameWatch> watch_name(const std::filesystem::path& file);

}  // namespace platform
