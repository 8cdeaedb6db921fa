// The JSON forms of the records that cross the page wire: written compactly with members in
// field order, and read strictly (integers only in range, no fractions or exponents).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"
#include "monitors.h"
#include "recorder_state.h"
#include "region.h"
#include "result.h"

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

std::string monitor_json(const Monitor& monitor);
std::string monitors_json(const std::vector<Monitor>& monitors);
std::string region_json(const Region& region);
// An object of texts by name, in key order.
std::string text_map_json(const std::map<std::string, std::string>& texts);
Result<std::string> status_json(const RecorderStatus& status);

// Readers of command arguments; the failure is the reader's message.
Result<Monitor> read_monitor(const nlohmann::json& value);
Result<Region> read_region(const nlohmann::json& value);

// The reader's message for a value that is not of the expected kind, such as
// "invalid type: string \"5\", expected u64".
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);
Result<uint64_t> read_u64(const nlohmann::json& value);
Result<uint32_t> read_u32(const nlohmann::json& value);
Result<int32_t> read_i32(const nlohmann::json& value);
Result<bool> read_flag(const nlohmann::json& value);
Result<std::string> read_text(const nlohmann::json& value);
