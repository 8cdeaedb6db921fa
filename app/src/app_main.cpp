// The program's entry: Xlib threading first, then the configuration on a thread with a large
// stack, then the shell runs until the program ends.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app_config.h"
#include "app_setup.h"
#include "platform/threaded_x.h"
#ifdef PELMORA_AUTOMATION_ENTRY
#include "platform/gtk/gtk_shell.h"
#endif

namespace {

constexpr size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
  const platform::ShellConfig* config = nullptr;
  bool failed = false;
};

void* build_config(void* argument) {
  auto* job = static_cast<ConfigJob*>(argument);
  try {
    job->config = &config::app_config();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "building the configuration failed: %s\n", error.what());
    job->failed = true;
  }
  return nullptr;
}

const platform::ShellConfig& load_config() {
  ConfigJob job;
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setstacksize(&attributes, kConfigStack) != 0 ||
      pthread_create(&thread, &attributes, build_config, &job) != 0) {
    fatal_error("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (job.failed || !job.config) std::exit(101);
  return *job.config;
}

}  // namespace

int app_main(int argc, char** argv) {
  if (!platform::init_threaded_x()) fatal_error("화면 녹화 창 초기화 실패: XInitThreads");
  const platform::ShellConfig& config = load_config();
  // Never destroyed: detached watcher and recording threads may still read the shared states
  // while the process ends.
  static Program* const kept = new Program;
  Program& program = *kept;
  program.environment.product_name = std::string(config.product_name);
#ifdef PELMORA_AUTOMATION_ENTRY
  // The test build only: a WebDriver session may drive the page.
  return platform::run_shell_for_automation(config, program_hooks(program), argc, argv);
#else
  return platform::run_shell(config, program_hooks(program), argc, argv);
#endif
}

int main(int argc, char** argv) { return app_main(argc, argv); }
