// Tries, without recording, what a start will need: monitor, region, folder, writer, sound.
#pragma once

#include <filesystem>
#include <string>

#include "monitors.h"
#include "region.h"
#include "result.h"

// Answers the text the page shows for the sound source (the device's name, or "무음" with
// sound off), or the first failure's text. Leaves the folder created and no probe file.
Result<std::string> precheck_output(const std::filesystem::path& folder, const Monitor& target,
                                    const Region& region, bool webm, bool sound);
