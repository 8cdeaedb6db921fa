/*
 * Tests the history that carries the last recording, a possible second name for it and the pending
 * files from one run to the next. history_json and parse_history turn it into text and back, and
 * write_history and load_history put that text on disk and fetch it. Recorder::load then judges
 * the listed names by which files exist, which is what lets a rename be announced before it
 * happens. A history that cannot be read is moved aside, not treated as fatal. The last test
 * covers same_path, the comparison of two spellings of a path.
 */
#include "save_history.h"

#include <gtest/gtest.h>

#include "recorder.h"
#include "same_path.h"
#include "test_support.h"

namespace {

using std::filesystem::path;
using namespace std::string_literals;

// An absent last is written as null, while an absent rename_to leaves no key at all.
TEST(HistoryJson, EmptyHistoryIsTheTwentySixBytes) {
  auto bytes = history_json(History{});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(), R"({"last":null,"pending":[]})");
  EXPECT_EQ(bytes.value().size(), 26u);
}

TEST(HistoryJson, WritesMembersInOrderCompactAndEscapedOnlyAsJsonRequires) {
  History history{path("/v/화면녹화_20260115_093012.mp4"),
                  path("/x/a\"b\\c/d"),
                  {path("/p/1\b\t\n\f\r\x01\x1f\x7f.mp4"), path("/p/2.webm")}};
  auto bytes = history_json(history);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(),
            "{\"last\":\"/v/화면녹화_20260115_093012.mp4\",\"rename_to\":\"/x/a\\\"b\\\\c/d\","
            "\"pending\":[\"/p/1\\b\\t\\n\\f\\r\\u0001\\u001f\x7f.mp4\",\"/p/2.webm\"]}");
}

TEST(HistoryJson, NoRenameToLeavesTheKeyOut) {
  auto bytes = history_json(History{path("/v/a.mp4"), std::nullopt, {}});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(), R"({"last":"/v/a.mp4","pending":[]})");
}

// The bad bytes stand in last, in rename_to and in pending, once behind a good entry, so each
// member has to be checked. 0xC3 opens a two-byte sequence and is the string's final byte, so the
// check must also notice a sequence cut off by the end. Refusing matters because JSON text has to
// be Unicode, and an altered path would name another file.
TEST(HistoryJson, PathThatIsNotUtf8CannotBeWritten) {
  for (const History& history :
       {History{path("/v/\xff.mp4"), std::nullopt, {}},
        History{std::nullopt, path("/v/\xed\xa0\x80.mp4"), {}},  // an encoded lone surrogate
        History{std::nullopt, std::nullopt, {path("/ok"), path("/v/\xc3")}},
        History{std::nullopt, std::nullopt, {path("/v/\xf8\x80\x80.mp4")}}}) {  // never a lead byte
    auto bytes = history_json(history);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "path contains invalid UTF-8 characters");
  }
}

// The expected history counts only when ok is true; for refused input the test looks at the
// refusal alone, not at its text.
struct ReadCase {
  const char* name;
  std::string bytes;
  bool ok;
  History expected;
};

class HistoryReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HistoryReader, AcceptsOnlyTheHistoryForm) {
  const ReadCase& c = GetParam();
  auto history = parse_history(c.bytes);
  ASSERT_EQ(history.ok(), c.ok) << (history.ok() ? "accepted" : history.error());
  if (c.ok) {
    EXPECT_EQ(history.value(), c.expected);
  }
}

// pending must be present and be an array of strings, while last and rename_to may be null or
// absent. Unknown keys are skipped with whatever is nested in them, so a last or x inside the
// value of x does not clash with the outer one. Within the outer object a repeated key is refused,
// even an unknown one. White space means space, tab, line feed and carriage return only. The case
// names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryReader,
    ::testing::Values(
        ReadCase{"empty_history", R"({"last":null,"pending":[]})", true, {}},
        ReadCase{"only_pending", R"({"pending":[]})", true, {}},
        ReadCase{"nulls", R"({"last":null,"rename_to":null,"pending":[]})", true, {}},
        ReadCase{"any_order_with_white_space",
                 " \t\r\n{ \"pending\" : [ \"/b\" , \"/a\" ] , \"rename_to\":\"/r\", "
                 "\"last\":\"/l\" }\n ",
                 true,
                 {path("/l"), path("/r"), {path("/b"), path("/a")}}},
        ReadCase{"unknown_keys_skipped_whatever_their_value",
                 R"({"x":{"last":1,"x":[1,{"pending":null}]},"pending":["/a"],"y":[[],{}],"z":3})",
                 true,
                 {std::nullopt, std::nullopt, {path("/a")}}},
        ReadCase{"escapes",
                 R"({"last":"/a\"b\\c\u00e9\/","pending":[]})",
                 true,
                 {path("/a\"b\\cé/"), std::nullopt, {}}},
        ReadCase{"pending_null", R"({"last":null,"pending":null})", false, {}},
        ReadCase{"pending_absent", R"({"last":null})", false, {}},
        ReadCase{"pending_not_strings", R"({"pending":["/a",1]})", false, {}},
        ReadCase{"pending_nested_array", R"({"pending":[["/a"]]})", false, {}},
        ReadCase{"pending_object", R"({"pending":{}})", false, {}},
        ReadCase{"last_number", R"({"last":1,"pending":[]})", false, {}},
        ReadCase{"last_bool", R"({"last":true,"pending":[]})", false, {}},
        ReadCase{"last_array", R"({"last":["/a"],"pending":[]})", false, {}},
        ReadCase{"rename_to_object", R"({"rename_to":{},"pending":[]})", false, {}},
        ReadCase{"repeated_last", R"({"last":null,"last":"/a","pending":[]})", false, {}},
        ReadCase{"repeated_pending", R"({"pending":[],"pending":[]})", false, {}},
        ReadCase{"repeated_unknown", R"({"x":1,"x":1,"pending":[]})", false, {}},
        ReadCase{"text_after_the_object", R"({"pending":[]}x)", false, {}},
        ReadCase{"second_object", R"({"pending":[]}{})", false, {}},
        ReadCase{"empty_file", "", false, {}},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"pending\":[]}", false, {}},
        ReadCase{"not_an_object", R"([])", false, {}},
        ReadCase{"a_string", R"("pending")", false, {}},
        ReadCase{"invalid_utf8", "{\"last\":\"\xff\",\"pending\":[]}", false, {}},
        ReadCase{"form_feed_is_no_white_space", "\f{\"pending\":[]}", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Listing the folder at the end shows that writing leaves the history file and nothing else
// behind.
TEST(HistoryFile, WriteThenLoadRoundTripsAndLeavesNoTemporaryFile) {
  TempDir dir;
  const path folder = dir / "data/local.pelmora";  // created with its parents
  History history{path("/v/화면녹화.mp4"), path("/v/new.mp4"), {path("/p/a.mp4")}};
  ASSERT_TRUE(write_history(folder, history).ok());
  EXPECT_EQ(read_file(folder / "recordings-v1.json"),
            R"({"last":"/v/화면녹화.mp4","rename_to":"/v/new.mp4","pending":["/p/a.mp4"]})");
  auto loaded = load_history(folder);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), history);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"recordings-v1.json"});
}

// Covers two points of failure. A path that cannot be encoded fails with the error of history_json
// and leaves the old bytes in place; a blocked rename fails when the new content already exists
// under a temporary name, which then has to be removed.
TEST(HistoryFile, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(write_history(dir.path(), History{path("/v/a.mp4"), std::nullopt, {}}).ok());
  const std::string before = read_file(dir / "recordings-v1.json");

  auto invalid = write_history(dir.path(), History{path("/v/\xff"), std::nullopt, {}});
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(dir / "recordings-v1.json"), before);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"recordings-v1.json"});

  // A folder in the history file's place makes the rename fail.
  TempDir other;
  std::filesystem::create_directories(other / "recordings-v1.json/x");
  auto blocked = write_history(other.path(), History{});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(other.names(), std::vector<std::string>{"recordings-v1.json"});
}

// A regular file stands where a parent folder is needed, so the folder cannot be made and the
// system's own text comes back.
TEST(HistoryFile, FolderThatCannotBeCreatedGivesTheSystemError) {
  TempDir dir;
  write_file(dir / "file", "x");
  auto written = write_history(dir / "file/sub", History{});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Not a directory (os error 20)");
}

// A first start has no history yet, so both a missing folder and a folder without the file count
// as success.
TEST(HistoryFile, MissingFileOrFolderIsAnEmptyHistory) {
  TempDir dir;
  for (const path& folder : {dir / "absent", dir.path()}) {
    auto loaded = load_history(folder);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value(), History{});
  }
}

// Only absence means an empty history. Something that exists but cannot be read must be reported,
// or the next write could replace a history nobody has seen.
TEST(HistoryFile, UnreadableFileIsAnError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "recordings-v1.json");
  auto loaded = load_history(dir.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
}

// gone.mp4 does not exist, so the load falls back to rename_to, the target of a move that was cut
// short after its rename.
TEST(RecorderLoad, KeepsOnlyExistingFilesAndTakesAnInterruptedMoveTarget) {
  TempDir dir;
  write_file(dir / "a.partial.mp4", "a");
  write_file(dir / "c.partial.mp4", "c");
  write_file(dir / "moved.mp4", "m");
  std::filesystem::create_directory(dir / "folder.mp4");
  // Of the five pending entries, a and c survive in their order. b is missing and folder.mp4 is a
  // directory. The fifth has a NUL after the name of a, and a system call that stops at the NUL
  // would find a and list the recording twice.
  ASSERT_TRUE(write_history(dir.path(), History{dir / "gone.mp4",
                                                dir / "moved.mp4",
                                                {dir / "a.partial.mp4", dir / "b.partial.mp4",
                                                 dir / "folder.mp4", dir / "c.partial.mp4",
                                                 path(dir.path().string() + "/a.partial.mp4\0x"s)}})
                  .ok());
  auto recorder = Recorder::load(dir.path());
  ASSERT_TRUE(recorder.ok()) << recorder.error();
  const RecorderStatus status = recorder->status();
  EXPECT_EQ(status.last, dir / "moved.mp4");
  EXPECT_EQ(status.pending, (std::vector<path>{dir / "a.partial.mp4", dir / "c.partial.mp4"}));
  EXPECT_EQ(status.session, 0u);
  EXPECT_EQ(status.version, 0u);
  EXPECT_EQ(status.phase, RecordingPhase::idle);
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(recorder->history_dir(), dir.path());
}

// When both names exist the move has not replaced anything, and last is kept. In the second
// history last is a folder and rename_to is missing, so no last recording remains.
TEST(RecorderLoad, LastWinsOverRenameToAndAFolderCountsAsMissing) {
  TempDir dir;
  write_file(dir / "old.mp4", "o");
  write_file(dir / "new.mp4", "n");
  std::filesystem::create_directory(dir / "dir.mp4");
  ASSERT_TRUE(write_history(dir.path(), History{dir / "old.mp4", dir / "new.mp4", {}}).ok());
  EXPECT_EQ(Recorder::load(dir.path())->status().last, dir / "old.mp4");
  ASSERT_TRUE(write_history(dir.path(), History{dir / "dir.mp4", dir / "gone.mp4", {}}).ok());
  EXPECT_EQ(Recorder::load(dir.path())->status().last, std::nullopt);
}

// The history written just before a finished recording's rename keeps the file's form, and the
// reader's own rules find the recording on either side of the rename.
TEST(RecorderLoad, AnnouncedFinalNameIsKnownOnEitherSideOfTheRename) {
  TempDir dir;
  write_file(dir / "earlier.mp4", "e");
  write_file(dir / "other.partial.mp4", "o");
  write_file(dir / "rec.partial.mp4", "r");
  RecorderState state;
  state.last = dir / "earlier.mp4";
  state.pending = {dir / "other.partial.mp4", dir / "rec.partial.mp4"};
  // The names are the other way round than for a move: last already holds the coming name, and
  // rename_to holds the earlier recording as the fallback. One reading rule, last if it exists and
  // otherwise rename_to, then serves both.
  ASSERT_TRUE(announce_final_name(dir.path(), state, dir / "rec.mp4").ok());
  EXPECT_EQ(read_file(dir / "recordings-v1.json"),
            "{\"last\":\"" + (dir / "rec.mp4").string() + "\",\"rename_to\":\"" +
                (dir / "earlier.mp4").string() + "\",\"pending\":[\"" +
                (dir / "other.partial.mp4").string() + "\",\"" +
                (dir / "rec.partial.mp4").string() + "\"]}");

  // Before the rename rec.mp4 does not exist, so the earlier recording is still the last one and
  // the partial file is still pending.
  RecorderStatus before = Recorder::load(dir.path())->status();
  EXPECT_EQ(before.last, dir / "earlier.mp4");
  EXPECT_EQ(before.pending, state.pending);

  // From here on rec.mp4 exists and wins, and rec.partial.mp4 drops out of pending because it is
  // gone. The history itself was not written again.
  std::filesystem::rename(dir / "rec.partial.mp4", dir / "rec.mp4");
  RecorderStatus after = Recorder::load(dir.path())->status();
  EXPECT_EQ(after.last, dir / "rec.mp4");
  EXPECT_EQ(after.pending, std::vector<path>{dir / "other.partial.mp4"});

  // Without an earlier recording there is no fallback to name.
  state.last.reset();
  ASSERT_TRUE(announce_final_name(dir.path(), state, dir / "next.mp4").ok());
  EXPECT_EQ(load_history(dir.path())->rename_to, std::nullopt);
  EXPECT_EQ(Recorder::load(dir.path())->status().last, std::nullopt);
}

// A history that cannot be read never keeps the user from recording: it is kept aside, byte for
// byte, under a free name beside it, and the program starts with an empty history and says where
// the old file is.
struct DamagedHistoryCase {
  const char* name;
  std::string bytes;  // empty with `folder`: a folder stands in the file's place
  bool folder = false;
  // Made when the case runs, so that every test process does not build them at start-up.
  size_t garbage_bytes = 0;
};

// The fixed seed gives the same bytes in each run. Unsigned arithmetic wraps at 32 bits by
// definition, and the shift takes the top 8 of them. The first step gives 7 * 1664525 + 1013904223
// = 1025555898, whose top byte is 61, an equals sign, which no history can begin with.
std::string garbage(size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t seed = 7;
  for (char& b : bytes) b = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

// GoogleTest finds this by the type's namespace and prints the name in its messages, not the raw
// bytes of the struct.
void PrintTo(const DamagedHistoryCase& c, std::ostream* out) { *out << c.name; }

class DamagedHistory : public testing::TestWithParam<DamagedHistoryCase> {};

TEST_P(DamagedHistory, IsKeptAsideAndTheRecorderStartsEmpty) {
  const DamagedHistoryCase& c = GetParam();
  // A garbage size above zero takes precedence over the case's own bytes.
  const std::string bytes = c.garbage_bytes > 0 ? garbage(c.garbage_bytes) : c.bytes;
  TempDir dir;
  // This file exists, yet pending must come out empty: the load goes by the history and does not
  // search the folder for recordings.
  write_file(dir / "a.partial.mp4", "a");
  const path file = dir / "recordings-v1.json";
  if (c.folder) {
    std::filesystem::create_directory(file);
    write_file(file / "inside", "kept");
  } else {
    write_file(file, bytes);
  }
  // An earlier damaged file under the first name is never overwritten.
  write_file(dir / "recordings-v1.json.damaged", "earlier");

  auto recorder = Recorder::load(dir.path());
  ASSERT_TRUE(recorder.ok()) << recorder.error();
  const RecorderStatus status = recorder->status();
  EXPECT_EQ(status.last, std::nullopt);
  EXPECT_TRUE(status.pending.empty());
  EXPECT_EQ(status.phase, RecordingPhase::idle);
  EXPECT_EQ(status.version, 0u);
  // The plain .damaged name is taken by the earlier file, so the first numbered name is the next
  // free one.
  const path kept = dir / "recordings-v1.json.damaged-1";
  EXPECT_EQ(status.message, "저장 이력 파일을 읽을 수 없어 " + kept.string() +
                                "(으)로 옮겨 두고 빈 이력으로 시작했습니다.");
  // symlink_status looks at the entry itself, so even a link that leads nowhere would count as
  // something left in the history's place.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
  EXPECT_EQ(read_file(dir / "recordings-v1.json.damaged"), "earlier");
  if (c.folder) {
    EXPECT_EQ(read_file(kept / "inside"), "kept");
  } else {
    EXPECT_EQ(read_file(kept), bytes);
  }
  // The next start reads no history and says nothing more.
  EXPECT_EQ(Recorder::load(dir.path())->status().message, "");
}

// Empty means a file of zero bytes, which is damaged, unlike a file that is absent. The large case
// is 50 << 20 = 52428800 bytes and must be kept as completely as the small ones. Folder has
// content, which has to move along with it.
INSTANTIATE_TEST_SUITE_P(
    Forms, DamagedHistory,
    testing::Values(DamagedHistoryCase{"Truncated", R"({"last":null,"pend)"},
                    DamagedHistoryCase{"Empty", ""}, DamagedHistoryCase{"Binary", "", false, 4096},
                    DamagedHistoryCase{"FiftyMegabytesOfGarbage", "", false, 50u << 20},
                    DamagedHistoryCase{"RepeatedKey", R"({"last":null,"last":null,"pending":[]})"},
                    DamagedHistoryCase{"Folder", "", true}),
    [](const testing::TestParamInfo<DamagedHistoryCase>& info) { return info.param.name; });

struct SamePathCase {
  const char* a;
  const char* b;
  bool same;
};

// The comparison works on the text of the paths. Doubled slashes, a trailing slash and a dot
// between components make no difference, but a leading dot component, letter case and a missing
// root slash do. A .. is not resolved, since /v could be a link and /v/../a then another file than
// /a.
TEST(SamePath, ComparesComponentsSeparatedBySlashOnly) {
  const SamePathCase cases[] = {
      {"/v/a.mp4", "/v/a.mp4", true},
      {"/v//a.mp4", "/v/a.mp4", true},
      {"/v/a/", "/v/a", true},
      {"/v/./a", "/v/a", true},
      {"./a", "a", false},
      {"/v/../a", "/a", false},
      {"/v/A.mp4", "/v/a.mp4", false},
      {"/v/a.mp4", "v/a.mp4", false},
      {"/v\\a.mp4", "/v/a.mp4", false},  // a backslash is part of the name here
      {"/v\\a.mp4", "/v\\a.mp4", true},
      {"//v/a", "/v/a", true},
      {"", "", true},
  };
  for (const auto& c : cases) {
    // Both orders are tried because the answer must not depend on which path comes first.
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
