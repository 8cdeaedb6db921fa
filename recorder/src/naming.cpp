/*
 * Builds the names of a recording's files and walks the counters until a caller's attempt claims
 * one.
 */
#include "naming.h"

#include <fmt/format.h>

#include <cerrno>

#include "messages.h"
#include "os_error.h"

std::string recording_stem(const std::tm& local) {
  char buffer[128];
  const size_t length = std::strftime(buffer, sizeof buffer, "화면녹화_%Y%m%d_%H%M%S", &local);
  return std::string(buffer, length);
}

std::string partial_name(const std::string& stem, long pid, std::uint32_t n,
                         const std::string& extension) {
  return fmt::format("{}_{}_{}.partial.{}", stem, pid, n, extension);
}

std::string final_name(const std::string& stem, std::uint32_t i, const std::string& extension) {
  if (i == 0) return fmt::format("{}.{}", stem, extension);
  // At least two digits, more when needed: 1 gives "_01", 100 gives "_100".
  return fmt::format("{}_{:02}.{}", stem, i, extension);
}

Result<std::uint32_t> claim_first_free(std::uint32_t first,
                                       const std::function<int(std::uint32_t)>& attempt) {
  // Counting in 64 bits keeps the loop from wrapping. A first above last_name_counter makes no
  // attempt and ends in the no_free_name failure.
  for (std::uint64_t i = first; i <= last_name_counter; ++i) {
    const auto counter = static_cast<std::uint32_t>(i);
    const int error = attempt(counter);
    if (error == 0) return counter;
    // Only a taken name is worth another counter; other errors end the search at once.
    if (error != EEXIST) return Failure{os_error_text(error)};
  }
  return Failure{text::no_free_name};
}
