// Reading small text files the way the program wrote them: UTF-8, pieces separated by any
// Unicode white space, decimal 32-bit numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

bool is_valid_utf8(std::string_view text);

// The pieces between runs of Unicode white space; none when the text is not valid UTF-8.
std::optional<std::vector<std::string>> split_unicode_whitespace(std::string_view text);

// An optional "+" or "-", then one or more ASCII digits, within the signed 32-bit range.
std::optional<std::int32_t> parse_decimal_i32(std::string_view text);
