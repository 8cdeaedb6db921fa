// The tray icon: a StatusNotifierItem on the session bus with a D-Bus menu, registered with the
// desktop's watcher; an XEmbed status icon where no watcher runs. A left click activates, the
// right button opens the menu. Main thread only.
#pragma once

#include <memory>

#include "platform/shell.h"
#include "platform/shell_config.h"

namespace platform {

class Tray {
 public:
  virtual ~Tray() = default;
  static Result<std::unique_ptr<Tray>> create(const ShellConfig& config, TraySpec spec);
  // "sni" or "xembed".
  virtual const char* kind() const = 0;
  // The item's bus name ("org.kde.StatusNotifierItem-<pid>-1"); empty for the XEmbed icon.
  virtual std::string bus_name() const = 0;
};

}  // namespace platform
