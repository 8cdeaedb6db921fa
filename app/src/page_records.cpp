/*
 * Turns records into compact JSON text and parsed JSON values back into records. The writers
 * assemble the text by hand, passing strings through json_string and paths through path_json,
 * whose failure ends status_json. The record readers line up a value's members with
 * struct_members, then run each through read_field, which applies a scalar reader and passes its
 * message back. Reading stops at the first failure, and the caller gets that message in place of a
 * partly filled record.
 */
#include "page_records.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace {

// Keeps a member's value as the page wrote it; the last of repeated members wins, which the
// parser already does.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  // The pointer refers into `object` and is valid only while that value lives unchanged. A member
  // holding JSON null still gives a non-null pointer; only an absent one gives nullptr.
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string monitor_json(const Monitor& m) {
  // Doubled braces are fmt's escape for literal ones. The strings bring their own quotes from
  // json_string, so their placeholders have none.
  return fmt::format(
      R"({{"id":{},"name":{},"primary":{},"left":{},"top":{},"width":{},"height":{}}})",
      json_string(m.id), json_string(m.name), m.primary ? "true" : "false", m.left, m.top, m.width,
      m.height);
}

std::string monitors_json(const std::vector<Monitor>& monitors) {
  std::string out = "[";
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (i > 0) out += ',';
    out += monitor_json(monitors[i]);
  }
  return out + "]";
}

std::string region_json(const Region& r) {
  return fmt::format(R"({{"x":{},"y":{},"width":{},"height":{}}})", r.x, r.y, r.width, r.height);
}

std::string text_map_json(const std::map<std::string, std::string>& texts) {
  std::string out = "{";
  for (const auto& [key, text] : texts) {
    // The opening brace is already there, so a length above 1 means an entry came before.
    if (out.size() > 1) out += ',';
    out += json_string(key) + ":" + json_string(text);
  }
  return out + "}";
}

Result<std::string> status_json(const RecorderStatus& s) {
  std::string last = "null";
  if (s.last) {
    auto written = path_json(*s.last);
    if (!written) return written;
    last = std::move(written.value());
  }
  std::string pending = "[";
  for (size_t i = 0; i < s.pending.size(); ++i) {
    // One path that cannot be written fails the whole status; it is not dropped from the list.
    auto written = path_json(s.pending[i]);
    if (!written) return written;
    if (i > 0) pending += ',';
    pending += written.value();
  }
  pending += ']';
  // The phase word goes in between quotes unescaped, so phase_word must return text that needs no
  // escaping.
  return fmt::format(
      R"({{"session":{},"version":{},"phase":"{}","frames":{},"last":{},"pending":{},"message":{}}})",
      s.session, s.version, phase_word(s.phase), s.frames, last, pending, json_string(s.message));
}

std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      found = "null";
      break;
    case nlohmann::json::value_t::boolean:
      found = fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      found = fmt::format("integer `{}`", value.dump());
      break;
    case nlohmann::json::value_t::number_float:
      found = fmt::format("floating point `{}`", value.dump());
      break;
    case nlohmann::json::value_t::string:
      found = fmt::format("string {}", json_string(value.get_ref<const std::string&>()));
      break;
    case nlohmann::json::value_t::array:
      found = "sequence";
      break;
    case nlohmann::json::value_t::object:
      found = "map";
      break;
    // Binary values land here; JSON text has no form for them.
    default:
      found = "bytes";
      break;
  }
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

namespace {

// An integer in [low, high]; fractions, exponents and out-of-range numbers are refused.
template <class T>
Result<T> read_integer(const nlohmann::json& value, std::string_view expected) {
  // The parser stores integers without a minus sign as unsigned, and is_number_integer is true for
  // those too, so this test comes first. Otherwise a u64 above the int64_t range would be
  // converted to int64_t and change its value.
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return fail(fmt::format("invalid value: integer `{}`, expected {}", number, expected));
    }
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    // The lower bound is compared as signed and the upper as unsigned, since the maximum of
    // uint64_t does not fit int64_t; `number > 0` keeps negatives from wrapping to huge values.
    // For uint32_t, -1 is below 0 and refused; for int32_t, -2147483648 equals the minimum and
    // passes.
    if (number < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (number > 0 &&
         static_cast<uint64_t>(number) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      return fail(fmt::format("invalid value: integer `{}`, expected {}", number, expected));
    }
    return static_cast<T>(number);
  }
  // Floats end here even when whole, such as 5.0 or 1e2, and so does an integer too large for 64
  // bits, which the parser stores as a float.
  return fail(type_mismatch(value, expected));
}

}  // namespace

Result<uint64_t> read_u64(const nlohmann::json& value) {
  return read_integer<uint64_t>(value, "u64");
}
Result<uint32_t> read_u32(const nlohmann::json& value) {
  return read_integer<uint32_t>(value, "u32");
}
Result<int32_t> read_i32(const nlohmann::json& value) {
  return read_integer<int32_t>(value, "i32");
}

Result<bool> read_flag(const nlohmann::json& value) {
  if (!value.is_boolean()) return fail(type_mismatch(value, "a boolean"));
  return value.get<bool>();
}

Result<std::string> read_text(const nlohmann::json& value) {
  if (!value.is_string()) return fail(type_mismatch(value, "a string"));
  return value.get<std::string>();
}

namespace {

// Reads one field into `out`, from an object member or an array element.
template <class T>
bool read_field(const nlohmann::json* value, const char* name,
                Result<T> (*reader)(const nlohmann::json&), T& out, std::string& error) {
  if (!value) {
    error = fmt::format("missing field `{}`", name);
    return false;
  }
  auto read = reader(*value);
  if (!read) {
    error = read.error();
    return false;
  }
  // Written only on success, so a failed field keeps the value it had.
  out = std::move(read.value());
  return true;
}

// A struct's members, by name from an object or in order from an array of exactly its length;
// a missing member is null.
template <size_t N>
Result<std::array<const nlohmann::json*, N>> struct_members(const nlohmann::json& value,
                                                            const char* const (&names)[N],
                                                            std::string_view type) {
  std::array<const nlohmann::json*, N> fields{};
  if (value.is_object()) {
    // Members with other names are ignored, so an object may carry more than the struct has.
    for (size_t i = 0; i < N; ++i) fields[i] = member(value, names[i]);
  } else if (value.is_array()) {
    // Position alone tells the elements apart, so even an optional member must be present in this
    // form: a Monitor takes 7 elements.
    if (value.size() != N) {
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements",
                              value.size(), type, N));
    }
    for (size_t i = 0; i < N; ++i) fields[i] = &value[i];
  } else {
    return fail(type_mismatch(value, fmt::format("struct {}", type)));
  }
  return fields;
}

}  // namespace

Result<Monitor> read_monitor(const nlohmann::json& value) {
  static const char* const names[] = {"id", "name", "primary", "left", "top", "width", "height"};
  auto members = struct_members(value, names, "Monitor");
  if (!members) return fail(members.error());
  const auto& fields = members.value();
  Monitor monitor;
  std::string error;
  // The chain reads in field order, so `error` holds the first failure's message. `primary` may be
  // absent and then stays false, but an explicit null is refused because read_flag takes only
  // booleans.
  const bool ok =
      read_field(fields[0], names[0], read_text, monitor.id, error) &&
      read_field(fields[1], names[1], read_text, monitor.name, error) &&
      (!fields[2] || read_field(fields[2], names[2], read_flag, monitor.primary, error)) &&
      read_field(fields[3], names[3], read_i32, monitor.left, error) &&
      read_field(fields[4], names[4], read_i32, monitor.top, error) &&
      read_field(fields[5], names[5], read_i32, monitor.width, error) &&
      read_field(fields[6], names[6], read_i32, monitor.height, error);
  if (!ok) return fail(error);
  return monitor;
}

Result<Region> read_region(const nlohmann::json& value) {
  static const char* const names[] = {"x", "y", "width", "height"};
  auto members = struct_members(value, names, "Region");
  if (!members) return fail(members.error());
  const auto& fields = members.value();
  Region region;
  std::string error;
  // All four are required. A negative x such as -1 is refused as out of range, while a zero width
  // or height passes.
  const bool ok = read_field(fields[0], names[0], read_u32, region.x, error) &&
                  read_field(fields[1], names[1], read_u32, region.y, error) &&
                  read_field(fields[2], names[2], read_u32, region.width, error) &&
                  read_field(fields[3], names[3], read_u32, region.height, error);
  if (!ok) return fail(error);
  return region;
}
