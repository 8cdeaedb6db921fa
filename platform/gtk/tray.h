// The tray icon: a StatusNotifierItem on the session bus with a D-Bus menu, registered with the
// desktop's watcher whenever one runs; an XEmbed status icon while none does. A left click
// activates, the right button opens the menu. Main thread only.
#pragma once

#include <memory>

#include "platform/shell.h"
#include "platform/shell_config.h"

namespace platform {

class Tray {
 public:
  virtual ~Tray() = default;
  static Result<std::unique_ptr<Tray>> create(const ShellConfig& config, TraySpec spec);
  // "sni" or "xembed": the kind offered now.
  virtual const char* kind() const = 0;
  // The item's bus name ("org.kde.StatusNotifierItem-<pid>-1"); empty without a session bus.
  virtual std::string bus_name() const = 0;
  // Whether some tray host shows the icon now: a StatusNotifier watcher runs, or a system tray
  // has taken the XEmbed icon in. Without one, the icon cannot bring a window back.
  virtual bool shown() const = 0;
  // What a left click on the icon does.
  virtual void activate() = 0;
};

}  // namespace platform
