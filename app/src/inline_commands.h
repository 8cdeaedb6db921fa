// The four commands whose bodies are the recording session's own queries.
#pragma once

#include "command_bridge.h"
#include "recorder.h"

// get_state, list_monitors, audio_device and default_folder, answered by `recorder` and the
// system queries.
void bind_inline_commands(CommandBodies& bodies, const Recorder& recorder);
