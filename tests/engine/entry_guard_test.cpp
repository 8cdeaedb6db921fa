/*
 * Checks how guarded_entry turns what a callable throws into an HRESULT, and that MediaScope
 * leaves the apartment depth at 0 whether it ends normally or its constructor fails. The
 * MediaScope tests steer the platform layer through switches that outlast a scope, so each test
 * sets its switch back before it ends.
 */
#include "recorder/native/entry_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <system_error>
#include <vector>

#include "platform/media_runtime.h"
#include "recorder/native/media_scope.h"

namespace {

struct ConversionCase {
  const char* name;
  std::function<int32_t()> body;
  int32_t expected;
};

TEST(EntryGuard, ConvertsEachErrorKindInOrder) {
  const std::vector<ConversionCase> cases = {
      {"success passes through", [] { return 0; }, 0},
      {"hresult_error keeps its code", []() -> int32_t { throw hresult_error(0x887A0002); },
       static_cast<int32_t>(0x887A0002)},
      {"memory exhaustion", []() -> int32_t { throw std::bad_alloc(); }, hresult::E_OUTOFMEMORY},
      {"out of range", []() -> int32_t { return std::vector<int>().at(3); }, hresult::E_BOUNDS},
      {"invalid argument", []() -> int32_t { throw std::invalid_argument("x"); },
       hresult::E_INVALIDARG},
      {"other standard error", []() -> int32_t { throw std::length_error("x"); }, hresult::E_FAIL},
      {"system error", []() -> int32_t { throw std::system_error(EIO, std::generic_category()); },
       hresult::E_FAIL},
      {"not a standard error", []() -> int32_t { throw 42; }, hresult::E_FAIL},
  };
  for (const auto& c : cases) EXPECT_EQ(guarded_entry(c.body), c.expected) << c.name;
}

TEST(EntryGuard, ErrnoZeroStillReportsFailure) {
  EXPECT_EQ(hresult_from_errno(0), hresult::E_FAIL);
  // ENOENT is 2, which lands in the low 16 bits under 0x8007; the top bit is set, so the code is
  // negative as a signed number, which is what the EACCES check looks at.
  EXPECT_EQ(hresult_from_errno(ENOENT), static_cast<int32_t>(0x80070002));
  EXPECT_LT(hresult_from_errno(EACCES), 0);
}

TEST(MediaScope, LeavesEverythingItJoinedOnEveryPath) {
  {
    MediaScope scope;
    EXPECT_EQ(platform::apartment_depth(), 1);
  }
  EXPECT_EQ(platform::apartment_depth(), 0);

  // With this failure set the constructor throws, so the scope's destructor does not run; the
  // depth returns to 0 only if the constructor's own unwinding undoes what it joined.
  platform::set_media_start_failure(static_cast<int32_t>(0xC00D36B0));
  EXPECT_EQ(guarded_entry([] {
              MediaScope scope;
              return 0;
            }),
            static_cast<int32_t>(0xC00D36B0));
  EXPECT_EQ(platform::apartment_depth(), 0);
  platform::set_media_start_failure(0);
}

TEST(MediaScope, SingleThreadedApartmentFailsBeforeAnythingStarts) {
  platform::set_single_threaded_apartment(true);
  EXPECT_EQ(guarded_entry([] {
              MediaScope scope;
              return 0;
            }),
            hresult::RPC_E_CHANGED_MODE);
  EXPECT_EQ(platform::apartment_depth(), 0);
  platform::set_single_threaded_apartment(false);
}

}  // namespace
