#include "hresult_error.h"

#include <cerrno>

void check_errno(bool ok, std::source_location where) {
  if (!ok) throw hresult_error(hresult_from_errno(errno), where);
}
