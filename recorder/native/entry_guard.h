// The single catch-all of every HRESULT entry: the whole body runs inside it, and whatever
// escapes becomes the entry's result.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

#include "hresult_error.h"

template <typename Body>
int32_t guarded_entry(Body&& body) noexcept {
  try {
    return body();
  } catch (const hresult_error& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return hresult::E_OUTOFMEMORY;
  } catch (const std::out_of_range&) {
    return hresult::E_BOUNDS;
  } catch (const std::invalid_argument&) {
    return hresult::E_INVALIDARG;
  } catch (...) {
    return hresult::E_FAIL;
  }
}
