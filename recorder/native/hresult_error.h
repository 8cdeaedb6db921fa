// The engine's one error object. Every failing check inside the engine raises it; each entry
// turns it back into its HRESULT, so only the code ever leaves the engine.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>

#include "engine.h"
#include "platform/windows_error.h"

class hresult_error : public std::exception {
 public:
  explicit hresult_error(int32_t code, std::source_location where = std::source_location::current())
      : code_(code), where_(where) {}

  int32_t code() const noexcept { return code_; }
  const std::source_location& where() const noexcept { return where_; }
  const char* what() const noexcept override { return "hresult_error"; }

 private:
  int32_t code_;
  std::source_location where_;
};

// The HRESULT form of a failed POSIX call, from the program's one table of system errors.
using platform::hresult_from_errno;

// Raises `code` when it is a failure (negative).
inline void check_hr(int32_t code, std::source_location where = std::source_location::current()) {
  if (code < 0) throw hresult_error(code, where);
}

// Raises `code` (E_FAIL by default) unless `ok` holds.
inline void check(bool ok, int32_t code = hresult::E_FAIL,
                  std::source_location where = std::source_location::current()) {
  if (!ok) throw hresult_error(code, where);
}

// Raises the HRESULT of the current errno unless `ok` holds.
void check_errno(bool ok, std::source_location where = std::source_location::current());

// Raises the HRESULT of `error`, an errno answered as a value, unless it is 0.
void check_errno_value(int error, std::source_location where = std::source_location::current());
