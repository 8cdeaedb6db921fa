// The program's way into the shell: one instance, GTK, the window with its page, the loop.
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/single_instance.h"

namespace platform {
namespace {

int run(const ShellConfig& config, ShellHooks hooks, int argc, char** argv, bool automation) {
  std::vector<std::string> args(argv, argv + argc);
  bool primary = false;
  auto instance = SingleInstance::acquire(config.identifier, args, primary);
  if (!instance) {
    std::cerr << instance.error() << '\n';
    return 1;
  }
  if (!primary) return 0;

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "cannot open the display\n";
    return 1;
  }
  GtkShellOptions options;
  options.automation = automation;
  GtkShell shell(config, std::move(hooks), options);
  instance.value()->serve([&shell](std::vector<std::string> forwarded, std::string cwd) {
    shell.second_instance(std::move(forwarded), std::move(cwd));
  });
  if (!shell.start()) return 1;
  if (!shell.ended()) gtk_main();
  return 0;
}

}  // namespace

int run_shell(const ShellConfig& config, ShellHooks hooks, int argc, char** argv) {
  return run(config, std::move(hooks), argc, argv, false);
}

int run_shell_for_automation(const ShellConfig& config, ShellHooks hooks, int argc, char** argv) {
  // Both the driver's argument and the test's variable: nothing else turns this on.
  bool asked = false;
  for (int i = 1; i < argc; ++i) asked = asked || std::strcmp(argv[i], "--automation") == 0;
  const char* allowed = std::getenv("PELMORA_TEST_AUTOMATION");
  const bool automation = asked && allowed && std::strcmp(allowed, "1") == 0;
  return run(config, std::move(hooks), argc, argv, automation);
}

}  // namespace platform
