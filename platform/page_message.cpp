#include "platform/page_message.h"

namespace platform {
namespace {

using nlohmann::json;

// Builds the value as the library's own reader does, but stops at the first container that
// would nest too deep: the parser itself keeps no stack of its own calls, so the text's depth
// never reaches the program's stack.
class DepthLimitedReader : public json::json_sax_t {
 public:
  explicit DepthLimitedReader(json& result) : builder_(result, false) {}

  bool too_deep() const { return too_deep_; }

  bool null() override { return builder_.null(); }
  bool boolean(bool value) override { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) override { return builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override {
    return builder_.number_float(value, text);
  }
  bool string(string_t& value) override { return builder_.string(value); }
  bool binary(binary_t& value) override { return builder_.binary(value); }
  bool key(string_t& value) override { return builder_.key(value); }

  bool start_object(std::size_t size) override { return enter() && builder_.start_object(size); }
  bool end_object() override {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) override { return enter() && builder_.start_array(size); }
  bool end_array() override {
    --depth_;
    return builder_.end_array();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool enter() {
    if (++depth_ > kMaxMessageDepth) too_deep_ = true;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<json> builder_;
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<PageMessage> parse_page_message(std::string_view text) {
  // The JSON reader takes a NUL for the end of the text and would answer what stands before it;
  // a JSON text never holds one (inside a string it is written \u0000).
  if (text.find('\0') != std::string_view::npos) {
    return fail("a message must be a JSON object with a command name");
  }
  json message;
  DepthLimitedReader reader(message);
  const bool parsed = json::sax_parse(text, &reader, json::input_format_t::json, true);
  if (reader.too_deep()) {
    return fail("a message must not nest deeper than " + std::to_string(kMaxMessageDepth) +
                " levels");
  }
  if (!parsed || !message.is_object()) {
    return fail("a message must be a JSON object with a command name");
  }
  auto name = message.find("cmd");
  if (name == message.end() || !name->is_string()) {
    return fail("a message must be a JSON object with a command name");
  }
  PageMessage result{name->get<std::string>(), nullptr};
  if (auto args = message.find("args"); args != message.end()) result.args = std::move(*args);
  return result;
}

}  // namespace platform
