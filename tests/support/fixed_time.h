// The local time the tests' recorder clock always reads.
#pragma once

#include <ctime>

// 15 January 2026, 09:30:12 local time.
inline std::tm fixed_time() {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 15;
  time.tm_hour = 9;
  time.tm_min = 30;
  time.tm_sec = 12;
  return time;
}
