/*
 * Checks how a recording's state moves from both sides that drive it: control() requests, which
 * carry a session, a version and an action word, and the engine's poll and progress callbacks,
 * which receive the recorder as their context pointer. Each state test builds a Recorder from a
 * ready-made state, drives it directly and compares the status that comes back. Session and
 * version guard the requests: one takes effect only when both match, and an accepted one raises
 * the version, so the next request has to quote the new number.
 */
#include <gtest/gtest.h>

#include "recorder.h"
#include "recording_thread.h"
#include "test_support.h"

namespace {

using P = RecordingPhase;

// Frames, message and pause_taken get non-default values, so comparing whole states also catches a
// field that was reset by mistake. Tests that wait for pause_taken or the message to be set must
// clear them first.
RecorderState state_in(P phase) {
  RecorderState state;
  state.session = 4;
  state.version = 10;
  state.phase = phase;
  state.frames = 77;
  state.message = "3초부터 PC 소리 중단";
  state.pause_taken = true;
  return state;
}

TEST(RecorderControl, AppliesEachActionOnlyFromItsPhases) {
  const P all[] = {P::idle,      P::starting, P::recording, P::paused,
                   P::finishing, P::saved,    P::failed};
  // The expected transitions, where nullopt means the request must leave the whole state as it
  // was. Pause is accepted before the first frame too, and stop also from a pause.
  auto expected = [](P from, std::string_view action) -> std::optional<P> {
    if (action == "pause" && (from == P::starting || from == P::recording)) return P::paused;
    if (action == "resume" && from == P::paused) return P::recording;
    if (action == "stop" && (from == P::starting || from == P::recording || from == P::paused)) {
      return P::finishing;
    }
    return std::nullopt;
  };
  for (P from : all) {
    // Action words match exactly: other capitals, an empty word or a trailing space are ignored
    // like an unknown action.
    for (const char* action :
         {"pause", "resume", "stop", "Pause", "STOP", "Resume", "", "start", "stop "}) {
      Recorder recorder(state_in(from));
      const RecorderStatus after = recorder.control(4, 10, action);
      const auto to = expected(from, action);
      RecorderState want = state_in(from);
      if (to) {
        // An accepted action changes these three fields and no others. pause_taken drops even for
        // "pause", because the engine has not yet polled and seen the new phase.
        want.phase = *to;
        want.version = 11;
        want.pause_taken = false;
      }
      EXPECT_EQ(after, want) << phase_word(from) << " + \"" << action << "\"";
      EXPECT_EQ(recorder.status(), want);
    }
  }
}

TEST(RecorderControl, StaleSessionOrVersionChangesNothing) {
  // Both numbers must be equal, not merely recent: version 11 is refused against 10 just as 9 is.
  for (auto [session, version] :
       {std::pair<uint64_t, uint64_t>{4, 9}, {4, 11}, {3, 10}, {5, 10}, {0, 0}}) {
    for (const char* action : {"pause", "stop"}) {
      Recorder recorder(state_in(P::recording));
      EXPECT_EQ(recorder.control(session, version, action), state_in(P::recording))
          << session << "/" << version << " " << action;
    }
  }
}

TEST(RecorderControl, SecondStopWithTheSameVersionNoLongerMatches) {
  Recorder recorder(state_in(P::recording));
  EXPECT_EQ(recorder.control(4, 10, "stop").version, 11u);
  // The first stop moved the version from 10 to 11, so this repeat is stale and returns the
  // current state unchanged.
  const RecorderStatus second = recorder.control(4, 10, "stop");
  EXPECT_EQ(second.phase, P::finishing);
  EXPECT_EQ(second.version, 11u);
}

TEST(EngineCallbacks, ControlPollAnswersThePhaseAndNotesATakenPause) {
  const std::pair<P, int32_t> cases[] = {{P::starting, ControlRun}, {P::recording, ControlRun},
                                         {P::paused, ControlPause}, {P::finishing, ControlStop},
                                         {P::idle, ControlRun},     {P::saved, ControlRun},
                                         {P::failed, ControlRun}};
  for (auto [phase, answer] : cases) {
    RecorderState state = state_in(phase);
    // Cleared so that the poll itself has to set it, which it does in the paused phase alone.
    state.pause_taken = false;
    Recorder recorder(state);
    EXPECT_EQ(control_poll_callback(&recorder), answer) << phase_word(phase);
    RecorderState want = state;
    want.pause_taken = phase == P::paused;
    EXPECT_EQ(recorder.status(), want) << phase_word(phase);
  }
}

TEST(EngineCallbacks, FirstProgressWhileStartingMovesToRecordingOnce) {
  RecorderState state = state_in(P::starting);
  state.message.clear();
  Recorder recorder(state);
  progress_callback(&recorder, 1, 0);
  EXPECT_EQ(recorder.status().phase, P::recording);
  EXPECT_EQ(recorder.status().version, 11u);
  // The phase is no longer starting, so this report updates the frame count and leaves the version
  // at 11.
  progress_callback(&recorder, 2, 0);
  EXPECT_EQ(recorder.status().version, 11u);
  EXPECT_EQ(recorder.status().frames, 2u);
}

TEST(EngineCallbacks, PausedWhileStartingThenResumedDoesNotRaiseVersionAtTheFirstFrame) {
  RecorderState state = state_in(P::starting);
  Recorder recorder(state);
  recorder.control(4, 10, "pause");
  EXPECT_EQ(control_poll_callback(&recorder), ControlPause);
  EXPECT_TRUE(recorder.status().pause_taken);
  // Pause raised the version to 11 and resume raises it to 12, going straight to recording. The
  // first frame then finds no starting phase to leave, so the version stays 12.
  const RecorderStatus resumed = recorder.control(4, 11, "resume");
  EXPECT_EQ(resumed.phase, P::recording);
  EXPECT_FALSE(resumed.pause_taken);
  progress_callback(&recorder, 1, 0);
  EXPECT_EQ(recorder.status().version, 12u);
  EXPECT_EQ(recorder.status().phase, P::recording);
}

TEST(EngineCallbacks, SoundStoppedNoticeIsWrittenOnceWithWholeSeconds) {
  struct Case {
    std::vector<std::pair<int64_t, bool>> reports;
    std::string message;
  };
  // Seconds are frames divided by 30, rounded down: 95 gives 3, 29 gives 0. The later failed
  // report at 200 would give 6, but the first notice stays.
  const Case cases[] = {
      {{{94, false}, {95, true}, {200, true}}, "3초부터 PC 소리 중단"},
      {{{1, true}}, "0초부터 PC 소리 중단"},
      {{{29, true}}, "0초부터 PC 소리 중단"},
      {{{30, true}}, "1초부터 PC 소리 중단"},
      {{{10, false}}, ""},
  };
  for (const auto& c : cases) {
    RecorderState state = state_in(P::recording);
    // The prepared state already holds a notice, which would hide whether the callback wrote one.
    state.message.clear();
    Recorder recorder(state);
    for (auto [frames, failed] : c.reports) progress_callback(&recorder, frames, failed);
    EXPECT_EQ(recorder.status().message, c.message);
    EXPECT_EQ(recorder.status().version, 10u);
  }
}

TEST(EngineCallbacks, NegativeFrameCountIsStoredAsZero) {
  Recorder recorder(state_in(P::recording));
  progress_callback(&recorder, -5, 0);
  EXPECT_EQ(recorder.status().frames, 0u);
  // The count is stored unsigned, so without the clamp a negative value would turn into a huge
  // one.
  progress_callback(&recorder, INT64_MIN, 0);
  EXPECT_EQ(recorder.status().frames, 0u);
  progress_callback(&recorder, INT64_MAX, 0);
  EXPECT_EQ(recorder.status().frames, static_cast<uint64_t>(INT64_MAX));
}

TEST(RecordingPhaseWords, AreThePageWords) {
  EXPECT_EQ(phase_word(P::idle), "idle");
  EXPECT_EQ(phase_word(P::starting), "starting");
  EXPECT_EQ(phase_word(P::recording), "recording");
  EXPECT_EQ(phase_word(P::paused), "paused");
  EXPECT_EQ(phase_word(P::finishing), "finishing");
  EXPECT_EQ(phase_word(P::saved), "saved");
  EXPECT_EQ(phase_word(P::failed), "failed");
  // Finishing still counts as busy; saved and failed, like idle, do not.
  EXPECT_FALSE(is_busy(P::idle));
  EXPECT_TRUE(is_busy(P::starting));
  EXPECT_TRUE(is_busy(P::finishing));
  EXPECT_FALSE(is_busy(P::saved));
  EXPECT_FALSE(is_busy(P::failed));
}

}  // namespace
