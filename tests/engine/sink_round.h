// The test sink's rounds. A null sink renders ahead by its latency (2 s when nothing asks for
// less, about as much under a player with a 2 s buffer), in one round per latency, and a capture
// that joins it is handed its first packet only at the sink's next round. Right after a round,
// then, a new capture is sure to wait almost a whole round for sound: long enough to tell a start
// that waits for the device from one that does not, however busy the machine is.
#pragma once

#include <pulse/simple.h>

#include <chrono>
#include <cstdint>
#include <vector>

// Waits until the default test sink ("pelmora_test" on $PULSE_SERVER) has just rendered a round
// (for at most 5 s); false when it never did. It listens with a 2 s fragment, which does not
// shorten the sink's rounds, and stops listening as it returns.
inline bool wait_for_sink_round() {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  const uint32_t unset = static_cast<uint32_t>(-1);
  const pa_buffer_attr attr{unset, unset, unset, unset, 2 * 48000 * 4};
  pa_simple* stream =
      pa_simple_new(nullptr, "round watch", PA_STREAM_RECORD, "pelmora_test.monitor", "round watch",
                    &spec, nullptr, &attr, nullptr);
  if (!stream) return false;
  // A read that waited half a second found the sink idle between rounds: the data that ended the
  // wait is the next round's. Reads within a round's data come back at once.
  std::vector<int16_t> block(480 * 2);
  bool found = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!found && std::chrono::steady_clock::now() < give_up) {
    const auto asked = std::chrono::steady_clock::now();
    if (pa_simple_read(stream, block.data(), block.size() * 2, nullptr) < 0) break;
    found = std::chrono::steady_clock::now() - asked >= std::chrono::milliseconds(500);
  }
  pa_simple_free(stream);
  return found;
}
