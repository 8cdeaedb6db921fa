/*
 * Fills the four query slots; get_state captures its own copy of `recorder`, and the other three
 * capture nothing.
 */
#include "inline_commands.h"

#include "system_queries.h"

void bind_inline_commands(CommandBodies& bodies, const Recorder& recorder) {
  bodies.get_state = [recorder] { return recorder.status(); };
  bodies.list_monitors = [] { return enumerate_monitors(); };
  bodies.audio_device = [] { return audio_device_name(); };
  bodies.default_folder = [] { return default_output_folder(); };
}
