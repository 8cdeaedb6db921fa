// The program's way into the shell: one instance, GTK, the window with its page, the loop.
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/single_instance.h"

namespace platform {
namespace {

// Tells the user why the program cannot start: always on the error stream, and in a message
// window that waits for its button when GTK could open the display.
int start_failed(const std::string& heading, const std::string& cause, bool have_display) {
  std::cerr << (heading.empty() ? cause : heading + ": " + cause) << '\n';
  if (have_display) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", cause.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), heading.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
  return 1;
}

int run(const ShellConfig& config, ShellHooks hooks, int argc, char** argv, bool automation) {
  // The engine's own watch on the whole system's memory re-reads /proc/meminfo, a byte at a
  // time, every five seconds, to ask the web process to free caches when the system runs low.
  // One small page has next to nothing to give back; the web process still watches its own
  // size. Set before any thread starts, as the engine reads it once when it starts.
  setenv(kQuietMemoryWatch, "1", 0);
  const std::string heading = hooks.start_failure_heading;
  std::vector<std::string> args(argv, argv + argc);
  bool primary = false;
  auto instance = SingleInstance::acquire(config.identifier, args, primary);
  if (!instance) return start_failed(heading, instance.error(), false);
  if (!primary) return 0;

  if (!gtk_init_check(&argc, &argv)) {
    return start_failed(heading, "cannot open the display", false);
  }
  // The setup's error is the cause to show when it fails.
  std::string setup_failure;
  if (hooks.setup) {
    hooks.setup = [setup = std::move(hooks.setup), &setup_failure](Shell& shell) -> Status {
      Status done = setup(shell);
      if (!done.ok()) setup_failure = done.error();
      return done;
    };
  }
  GtkShellOptions options;
  options.automation = automation;
  GtkShell shell(config, std::move(hooks), options);
  instance.value()->serve([&shell](std::vector<std::string> forwarded, std::string cwd) {
    shell.second_instance(std::move(forwarded), std::move(cwd));
  });
  if (!shell.start()) return start_failed(heading, setup_failure, true);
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
