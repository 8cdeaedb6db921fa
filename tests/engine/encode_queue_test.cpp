// The queue between a writer's caller and its encoding thread, on its own.
#include "recorder/native/encode_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "recorder/native/hresult_error.h"

namespace {

using namespace std::chrono_literals;

// An encoder that notes what it got and can be held at a gate.
struct Encoder {
  std::mutex mutex;
  std::condition_variable opened;
  bool gate_open = true;
  int64_t failing = -1;
  std::vector<int64_t> got;  // frames as their time, chunks as -1 - time

  void encode(EncodeJob& job) {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return gate_open; });
    if (job.kind == EncodeJob::Kind::video && job.time == failing) {
      throw hresult_error(static_cast<int32_t>(0x8000BEEF));
    }
    got.push_back(job.kind == EncodeJob::Kind::video ? job.time : -1 - job.time);
  }
  void hold() {
    std::lock_guard lock(mutex);
    gate_open = false;
  }
  void let_go() {
    {
      std::lock_guard lock(mutex);
      gate_open = true;
    }
    opened.notify_all();
  }
};

int32_t code_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const hresult_error& e) {
    return e.code();
  }
  return 0;
}

TEST(EncodeQueue, EncodesInOrderAndHandsEachPictureBack) {
  Encoder encoder;
  EncodeQueue queue(2, [&](EncodeJob& job) { encoder.encode(job); });
  const uint8_t chunk[8] = {};
  std::vector<int64_t> expected;
  for (int64_t i = 0; i < 200; ++i) {
    queue.push_picture(0, queue.acquire(), i, 1);
    queue.push_sound(0, chunk, i * 10, 0);
    expected.insert(expected.end(), {i, -1 - i * 10});
  }
  queue.flush();
  EXPECT_EQ(encoder.got, expected);

  // With both pictures out, the caller waits until the encoder gives one back.
  encoder.hold();
  queue.push_picture(0, queue.acquire(), 200, 1);
  queue.push_picture(0, queue.acquire(), 201, 1);
  auto third = std::async(std::launch::async, [&] { return queue.acquire(); });
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  encoder.let_go();
  queue.release(third.get());
  queue.flush();
  EXPECT_EQ(encoder.got.back(), 201);
}

TEST(EncodeQueue, AFailureIsRaisedByEveryLaterCallAndDropsWhatWaits) {
  Encoder encoder;
  encoder.failing = 2;
  EncodeQueue queue(4, [&](EncodeJob& job) { encoder.encode(job); });
  encoder.hold();
  for (int64_t i = 0; i < 4; ++i) queue.push_picture(0, queue.acquire(), i, 1);
  encoder.let_go();
  constexpr int32_t kFailure = static_cast<int32_t>(0x8000BEEF);
  EXPECT_EQ(code_of([&] { queue.flush(); }), kFailure);
  EXPECT_EQ(code_of([&] { queue.acquire(); }), kFailure);
  const uint8_t chunk[4] = {};
  EXPECT_EQ(code_of([&] { queue.push_sound(0, chunk, 0, 0); }), kFailure);
  EXPECT_EQ(code_of([&] { queue.flush(); }), kFailure);
  EXPECT_EQ(encoder.got, (std::vector<int64_t>{0, 1}));  // 3 was dropped
}

TEST(EncodeQueue, ReleaseEncodesWhatIsStillQueued) {
  Encoder encoder;
  {
    EncodeQueue queue(4, [&](EncodeJob& job) { encoder.encode(job); });
    encoder.hold();
    for (int64_t i = 0; i < 3; ++i) queue.push_picture(0, queue.acquire(), i, 1);
    encoder.let_go();
  }
  EXPECT_EQ(encoder.got, (std::vector<int64_t>{0, 1, 2}));
}

// A limit below the pool bounds what waits: the caller waits once that many pictures are out,
// although the pool has free ones; a higher limit lets it go on at once.
TEST(EncodeQueue, ALimitBelowThePoolBoundsThePicturesOut) {
  Encoder encoder;
  EncodeQueue queue(4, [&](EncodeJob& job) { encoder.encode(job); });
  queue.set_limit(2);
  encoder.hold();
  queue.push_picture(0, queue.acquire(), 0, 1);
  queue.push_picture(0, queue.acquire(), 1, 1);
  auto third = std::async(std::launch::async, [&] { return queue.acquire(); });
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  queue.set_limit(3);
  EXPECT_EQ(third.wait_for(5s), std::future_status::ready);
  queue.push_picture(0, third.get(), 2, 1);
  // Limits outside 1..pool count as their bound: 0 still lets one picture through.
  queue.set_limit(0);
  auto fourth = std::async(std::launch::async, [&] { return queue.acquire(); });
  EXPECT_EQ(fourth.wait_for(50ms), std::future_status::timeout);
  encoder.let_go();
  queue.release(fourth.get());
  queue.flush();
  EXPECT_EQ(encoder.got, (std::vector<int64_t>{0, 1, 2}));
}

}  // namespace
