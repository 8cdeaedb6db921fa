/*
 * Both checks throw the error's HRESULT with the caller's location, one reading errno and the
 * other a returned error value.
 */
#include "hresult_error.h"

#include <cerrno>

void check_errno(bool ok, std::source_location where) {
  if (!ok) throw hresult_error(hresult_from_errno(errno), where);
}

void check_errno_value(int error, std::source_location where) {
  if (error != 0) throw hresult_error(hresult_from_errno(error), where);
}
