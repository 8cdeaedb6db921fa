// The one translation of the system's error numbers into the Windows error codes the program
// reports (as HRESULTs of the Win32 facility, 0x8007xxxx).
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform {

// errno and the Windows codes are different numberings: ENOSPC is 28, and 28 as a Windows code
// is ERROR_OUT_OF_PAPER. Each errno the program can meet is paired with the Windows error of the
// same meaning; one with no such partner is the plain E_FAIL rather than a code that says
// something else.
struct WindowsErrorPair {
  int error;
  uint32_t windows;
};

inline constexpr WindowsErrorPair kWindowsErrors[] = {
    {ENOENT, 2},           // ERROR_FILE_NOT_FOUND
    {ENOTDIR, 3},          // ERROR_PATH_NOT_FOUND
    {EMFILE, 4},           // ERROR_TOO_MANY_OPEN_FILES
    {ENFILE, 4},           //
    {EACCES, 5},           // ERROR_ACCESS_DENIED
    {EPERM, 5},            //
    {EISDIR, 5},           //
    {EBADF, 6},            // ERROR_INVALID_HANDLE
    {ENOMEM, 14},          // ERROR_OUTOFMEMORY (E_OUTOFMEMORY)
    {EXDEV, 17},           // ERROR_NOT_SAME_DEVICE
    {EROFS, 19},           // ERROR_WRITE_PROTECT
    {ENODEV, 20},          // ERROR_BAD_UNIT
    {ENXIO, 20},           //
    {ENOSYS, 50},          // ERROR_NOT_SUPPORTED
    {EOPNOTSUPP, 50},      //
    {EEXIST, 80},          // ERROR_FILE_EXISTS
    {EINVAL, 87},          // ERROR_INVALID_PARAMETER (E_INVALIDARG)
    {EPIPE, 109},          // ERROR_BROKEN_PIPE
    {ENOSPC, 112},         // ERROR_DISK_FULL
    {EDQUOT, 112},         // a quota is full: the same to the user
    {ENOTEMPTY, 145},      // ERROR_DIR_NOT_EMPTY
    {EBUSY, 170},          // ERROR_BUSY
    {ENAMETOOLONG, 206},   // ERROR_FILENAME_EXCED_RANGE
    {EFBIG, 223},          // ERROR_FILE_TOO_LARGE
    {EIO, 1117},           // ERROR_IO_DEVICE
    {ETIMEDOUT, 1460},     // ERROR_TIMEOUT
    {ELOOP, 1921},         // ERROR_CANT_RESOLVE_FILENAME
    {ECONNREFUSED, 1225},  // ERROR_CONNECTION_REFUSED
};

// The HRESULT for a failed system call's errno. errno 0 still means a failure: the call failed
// without saying why, and answering 0 would read as success.
constexpr int32_t hresult_from_errno(int error) {
  for (const auto& pair : kWindowsErrors) {
    if (pair.error == error) return static_cast<int32_t>(0x80070000u | pair.windows);
  }
  return static_cast<int32_t>(0x80004005);  // E_FAIL
}

}  // namespace platform
