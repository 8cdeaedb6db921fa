// The output pre-check, the region selector and the folder picker, run as tasks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app_state.h"
#include "monitors.h"
#include "region.h"

namespace commands {

Result<std::string> prepare_output(App& app, const std::filesystem::path& folder,
                                   const Monitor& target, const Region& region, bool webm,
                                   bool sound);
Result<std::optional<Region>> select_region(App& app, const Monitor& target);
Result<std::optional<std::filesystem::path>> choose_folder(App& app);

}  // namespace commands
