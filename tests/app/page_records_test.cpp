// Event payloads and the parts of the record forms that the command table cannot reach.
#include <gtest/gtest.h>

#include "page_events.h"
#include "platform/fake/fake_shell.h"

namespace {

// Fields not set here keep their defaults, which is where the zero frames, the null last path and
// the empty pending list and message in the expected text come from.
TEST(PageEvents, PayloadsAreCompactArraysInFieldOrder) {
  platform::FakeShell shell;
  RecorderStatus status;
  status.session = 2;
  status.version = 5;
  status.phase = RecordingPhase::paused;
  ASSERT_TRUE(emit_recorder_key(shell, "select", status).ok());
  ASSERT_TRUE(emit_cancel_selected_area(shell, 7).ok());
  ASSERT_TRUE(emit_resize_selected_area(shell, 7, Region{100, 50, 640, 360}).ok());

  const auto sent = shell.emitted();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].event, "recorder-key");
  EXPECT_EQ(sent[0].payload,
            R"(["select",{"session":2,"version":5,"phase":"paused","frames":0,"last":null,)"
            R"("pending":[],"message":""}])");
  EXPECT_EQ(sent[1].event, "cancel-selected-area");
  // A lone value goes out bare, as 7 and not [7], while the two-value events are arrays.
  EXPECT_EQ(sent[1].payload, "7");
  EXPECT_EQ(sent[2].event, "resize-selected-area");
  EXPECT_EQ(sent[2].payload, R"([7,{"x":100,"y":50,"width":640,"height":360}])");
}

TEST(PageEvents, StatusWithUnwritablePathSendsNothing) {
  platform::FakeShell shell;
  RecorderStatus status;
  // The byte 0xff occurs nowhere in UTF-8, so the payload cannot be written, and the error must
  // come back before the shell is handed an event.
  status.pending.push_back(std::filesystem::path("/tmp/\xff.mp4"));
  const auto sent = emit_recorder_key(shell, "record", status);
  EXPECT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(shell.emitted().empty());
}

// Decoded by bit arithmetic alone, three of the refused sequences would give U+D800, U+002F and
// U+110000, so the check has to look at the resulting range and length, not just at the lead and
// continuation bits.
TEST(PageRecords, PathsMustBeWellFormedUtf8) {
  struct Case {
    const char* bytes;
    bool ok;
  } cases[] = {
      {"/home/user/화면 녹화/a.mp4", true},
      {"/tmp/\xf0\x9f\x8e\xa5.webm", true},  // four-byte character
      {"/tmp/\xed\xa0\x80", false},          // an encoded surrogate
      {"/tmp/\xc0\xaf", false},              // overlong slash
      {"/tmp/\xe2\x82", false},              // cut short
      {"/tmp/\xf4\x90\x80\x80", false},      // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_json(c.bytes).ok(), c.ok) << c.bytes;
  }
}

TEST(PageRecords, MonitorNamesWithQuotesAndControlsAreEscaped) {
  Monitor monitor{"id\"1", "a\\b\x7f\x1f", false, -1, -2, 3, 4};
  EXPECT_EQ(monitor_json(monitor),
            "{\"id\":\"id\\\"1\",\"name\":\"a\\\\b\x7f\\u001f\",\"primary\":false,\"left\":-1,"
            "\"top\":-2,\"width\":3,\"height\":4}");
}

}  // namespace
