// One message of the page to the shell, `{"cmd": name, "args": value}`, read from its text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Containers nested deeper than this, the message object included, refuse the message: copying,
// writing or destroying such a value recursively would run out of stack, and no command takes
// arguments nested anywhere near this deep.
inline constexpr int kMaxMessageDepth = 128;

struct PageMessage {
  std::string name;
  // Null when the message has no "args".
  nlohmann::json args;
};

// Reads the whole text, NUL characters included. Fails with the rejection text the page gets.
Result<PageMessage> parse_page_message(std::string_view text);

}  // namespace platform
