/*
 * Turns the save history into JSON text and back, and keeps it on disk in the recorder's folder.
 * Reading goes from load_history through parse_history to HistoryReader, which fills a History as
 * the parser reports each piece and stops at the first thing it refuses. Writing goes from
 * save_history or announce_final_name through write_history, which takes its bytes from
 * history_json. The two callers differ only in which paths they put under "last" and "rename_to".
 */
#include "save_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "file_ops.h"
#include "json_text.h"
#include "messages.h"
#include "naming.h"
#include "os_error.h"

namespace {

// No quotes are added here, so path_json has to bring its own. On failure `out` is left as it was.
bool append_json_string(std::string& out, const std::filesystem::path& path) {
  auto written = path_json(path);
  if (!written) return false;
  out += written.value();
  return true;
}

// Follows the parser's events and keeps only what the history allows.
class HistoryReader : public nlohmann::json::json_sax_t {
 public:
  explicit HistoryReader(History& history) : history_(history) {}

  const std::string& error() const { return error_; }
  bool saw_pending() const { return saw_pending_; }

  bool null() override { return scalar(Kind::null, {}); }
  bool boolean(bool) override { return scalar(Kind::other, {}); }
  bool number_integer(number_integer_t) override { return scalar(Kind::other, {}); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::other, {}); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other, {}); }
  bool string(string_t& value) override { return scalar(Kind::string, value); }
  bool binary(binary_t&) override { return scalar(Kind::other, {}); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return open_nested(false);
  }

  bool key(string_t& key) override {
    // Keys deeper in are not checked for repeats and leave slot_ alone.
    if (depth_ != 1) return true;  // inside a skipped value
    // Unknown keys go into the set too, so repeating one of those is refused like any other.
    if (!keys_.insert(key).second) return fail("repeated key \"" + key + "\"");
    slot_ = key == "last"        ? Slot::last
            : key == "rename_to" ? Slot::rename_to
            : key == "pending"   ? Slot::pending
                                 : Slot::skip;
    // Set at the key, before its value is seen; a value of the wrong type still fails the parse
    // afterwards.
    if (slot_ == Slot::pending) saw_pending_ = true;
    return true;
  }

  bool end_object() override {
    --depth_;
    return true;
  }

  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail("the history is not an object");
    return open_nested(true);
  }

  bool end_array() override {
    --depth_;
    // Back among the top-level keys: strings that follow belong to another key, not to the pending
    // list.
    if (depth_ == 1) in_pending_ = false;
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // A message already set by fail is more exact than the parser's, so it is kept.
    if (error_.empty()) error_ = error.what();
    return false;
  }

 private:
  enum class Slot { last, rename_to, pending, skip };
  enum class Kind { null, string, other };

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // Decides whether an array or object may open here, and counts it. In {"pending":["a",["b"]]}
  // the outer array raises depth_ from 1 to 2, "a" is stored, and the inner array is refused. In
  // {"x":[["b"]]} the slot is skip, so depth_ simply climbs to 3 and falls back.
  bool open_nested(bool array) {
    if (depth_ == 1) {
      if (slot_ == Slot::pending && array) {
        in_pending_ = true;
      } else if (slot_ != Slot::skip) {
        return fail(wrong_type());
      }
    } else if (in_pending_ && depth_ == 2) {
      return fail(wrong_type());
    }
    ++depth_;
    return true;
  }

  // Takes a plain value according to depth: outside the object it is an error, directly in the
  // pending array it must be a string, and among the top-level keys slot_ decides.
  bool scalar(Kind kind, const std::string& value) {
    if (depth_ == 0) return fail("the history is not an object");
    if (in_pending_ && depth_ == 2) {
      if (kind != Kind::string) return fail(wrong_type());
      history_.pending.emplace_back(value);
      return true;
    }
    if (depth_ != 1) return true;  // inside a skipped value
    switch (slot_) {
      case Slot::last:
      case Slot::rename_to: {
        if (kind == Kind::other) return fail(wrong_type());
        auto& field = slot_ == Slot::last ? history_.last : history_.rename_to;
        // Null leaves the field unset, as it started; no earlier value can be there, since a
        // repeated key has already failed.
        if (kind == Kind::string) field = std::filesystem::path(value);
        return true;
      }
      case Slot::pending:
        return fail(wrong_type());
      case Slot::skip:
        return true;
    }
    return true;
  }

  // Relies on slot_ still naming the top-level key whose value is being read, even from inside the
  // pending array.
  std::string wrong_type() const {
    switch (slot_) {
      case Slot::last:
        return "\"last\" must be a string or null";
      case Slot::rename_to:
        return "\"rename_to\" must be a string or null";
      default:
        return "\"pending\" must be an array of strings";
    }
  }

  // Filled while parsing, so after a failure it may hold half a history; parse_history then
  // returns the failure instead.
  History& history_;
  std::set<std::string> keys_;
  std::string error_;
  Slot slot_ = Slot::skip;
  // 0 outside the object, 1 among its keys, 2 or more inside a nested value.
  int depth_ = 0;
  bool in_pending_ = false;
  bool saw_pending_ = false;
};

}  // namespace

// "last" is written even when unset, so an empty history gives {"last":null,"pending":[]}. Once a
// path fails, `valid` stays false, no further path is converted, and the unfinished text is
// dropped.
Result<std::string> history_json(const History& history) {
  std::string out = "{\"last\":";
  bool valid = true;
  if (history.last) {
    valid = append_json_string(out, *history.last);
  } else {
    out += "null";
  }
  if (history.rename_to) {
    out += ",\"rename_to\":";
    valid = valid && append_json_string(out, *history.rename_to);
  }
  out += ",\"pending\":[";
  for (size_t i = 0; i < history.pending.size() && valid; ++i) {
    if (i > 0) out += ',';
    valid = append_json_string(out, history.pending[i]);
  }
  out += "]}";
  if (!valid) return Failure{text::invalid_utf8_path};
  return out;
}

Result<History> parse_history(std::string_view bytes) {
  // The JSON library would pass over a byte-order mark without a word.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return Failure{"the history starts with a byte-order mark"};
  History history;
  HistoryReader reader(history);
  // The final `true` asks for strict parsing, which makes the parser go on to the end of the input
  // after the object closes.
  const bool parsed =
      nlohmann::json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json, true);
  if (!parsed) {
    return Failure{reader.error().empty() ? std::string("the history is not JSON")
                                          : reader.error()};
  }
  // "pending" is the one required key: {} fails here, while {"pending":[]} is an empty history.
  if (!reader.saw_pending()) return Failure{"the history has no \"pending\""};
  return history;
}

Result<History> load_history(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / history_file_name;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    // Either the file or a folder on the way to it is not there, which is the normal state before
    // the first save.
    if (error == ENOENT || error == ENOTDIR) return History{};
    return Failure{os_error_text(error != 0 ? error : EIO)};
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      // A signal interrupted the read before it delivered anything; the same read is tried again.
      if (errno == EINTR) continue;
      return Failure{os_error_text(errno != 0 ? errno : EIO)};
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<size_t>(count));
  }
  // An existing file of zero bytes fails here as invalid JSON, unlike a missing one.
  return parse_history(bytes);
}

Result<std::filesystem::path> keep_damaged_history(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / history_file_name;
  std::filesystem::path kept;
  // `kept` is set anew on each try, so after success it holds the name the move took.
  auto claimed = claim_first_free(0, [&](std::uint32_t n) {
    const std::string suffix = n == 0 ? ".damaged" : ".damaged-" + std::to_string(n);
    kept = folder / (std::string(history_file_name) + suffix);
    return move_without_replace(file, kept);
  });
  if (!claimed) return Failure{claimed.error()};
  return kept;
}

Result<void> write_history(const std::filesystem::path& folder, const History& history) {
  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return Failure{os_error_text(created)};

  // Built before the temporary file is made, so a path that cannot be written as JSON leaves the
  // old history untouched and nothing to clean up.
  auto bytes = history_json(history);
  if (!bytes) return Failure{bytes.error()};

  // Made in the history's own folder because a rename cannot cross file systems.
  auto temp = create_temp_file(folder, ".tmp", "");
  if (!temp) return Failure{temp.error()};

  int error = write_all(temp->fd.get(), bytes.value());
  // The data must reach the disk before the rename; otherwise a power cut could leave the
  // history's name on an incomplete file. Each step runs only while `error` is 0.
  if (error == 0 && ::fsync(temp->fd.get()) != 0) error = errno != 0 ? errno : EIO;
  if (error == 0) error = move_replacing(temp->path, folder / history_file_name);
  if (error != 0) {
    ::unlink(temp->path.c_str());
    return Failure{os_error_text(error)};
  }
  return {};
}

Result<void> save_history(const std::optional<std::filesystem::path>& history_dir,
                          const RecorderState& state,
                          const std::optional<std::filesystem::path>& rename_to) {
  if (!history_dir) return {};
  return write_history(*history_dir, History{state.last, rename_to, state.pending});
}

Result<void> announce_final_name(const std::optional<std::filesystem::path>& history_dir,
                                 const RecorderState& state,
                                 const std::filesystem::path& final_path) {
  if (!history_dir) return {};
  // With a previous last of /v/a.mp4 and a final path of /v/b.mp4, "last" becomes /v/b.mp4 and
  // "rename_to" /v/a.mp4. The state itself is not changed here.
  return write_history(*history_dir, History{final_path, state.last, state.pending});
}
