// Names of a recording's files: the partial name while it records, the final name after.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "result.h"

// The counters of partial and final names stop here rather than wrapping to a name tried
// before.
inline constexpr std::uint32_t last_name_counter = 4'294'967'294u;

// "화면녹화_20260115_093012" for that local time.
std::string recording_stem(const std::tm& local);

// "{stem}_{pid}_{n}.partial.{extension}".
std::string partial_name(const std::string& stem, long pid, std::uint32_t n,
                         const std::string& extension);

// "{stem}.{extension}" for 0, else "{stem}_{i:02}.{extension}".
std::string final_name(const std::string& stem, std::uint32_t i, const std::string& extension);

// Calls `attempt` with first, first + 1, ... up to last_name_counter until it answers 0
// (taken: that counter) or an errno other than EEXIST (that error's text). With every name
// taken, the text "빈 파일 이름을 확보할 수 없습니다.".
Result<std::uint32_t> claim_first_free(std::uint32_t first,
                                       const std::function<int(std::uint32_t)>& attempt);
