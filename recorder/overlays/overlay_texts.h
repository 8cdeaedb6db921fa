// The overlays' own texts, shown to the user exactly as written here.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

inline constexpr const char* kSelectorTitle = "녹화 영역 선택";
inline constexpr const char* kSelectorHint = "영역을 드래그하세요    Esc 취소";
inline constexpr const char* kCloseBadgeTitle = "영역 선택 해제";
inline constexpr const char* kCloseBadgeMark = "×";

// "200 × 100 px": the size shown while selecting and on the size badge.
inline std::string size_text(int64_t width, int64_t height) {
  return fmt::format("{} × {} px", width, height);
}
