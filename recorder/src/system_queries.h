// The sound device's name and the default save folder, for the page.
#pragma once

#include <filesystem>
#include <string>

#include "result.h"

// The friendly name of the default sound output device.
Result<std::string> audio_device_name();

// The user's Videos folder joined with "화면 녹화". Not created here.
Result<std::filesystem::path> default_output_folder();
