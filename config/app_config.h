// The program's configuration and its page, generated into the build from config/pelmora.json
// and the built page.
#pragma once

#include "platform/shell_config.h"

namespace config {

const platform::ShellConfig& app_config();

}  // namespace config
