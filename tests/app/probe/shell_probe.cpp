// The real shell with a probe page and a few commands of its own, for the tests that drive it
// from outside: WebDriver sessions and second launches.
//   echo {..}      answers its arguments at once
//   later {..}     answers its arguments from a runtime worker
//   refuse {text}  rejects with the text
//   emit {event, payload}  sends the event to the page
//   quit {}        closes the window, which ends the program
// Becoming the running instance, and each later launch, are written to $PELMORA_PROBE_LOG as
// one JSON line each.
#include <cstdlib>
#include <fstream>

#include "app_config.h"
#include "platform/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  platform::ShellHooks hooks;
  hooks.on_command = [](platform::Call& call) {
    if (call.name == "echo") {
      call.responder.answer(call.args.dump());
    } else if (call.name == "later") {
      auto responder = call.responder;
      auto args = call.args;
      std::thread([responder, args]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        responder.answer(args.dump());
      }).detach();
    } else if (call.name == "refuse") {
      call.responder.reject(call.args.value("text", ""));
    } else if (call.name == "quit") {
      call.responder.answer("null");
      (void)call.window->close();
    } else {
      return false;
    }
    return true;
  };
  platform::Shell* running = nullptr;
  hooks.setup = [&running](platform::Shell& shell) -> platform::Status {
    running = &shell;
    // Tells the single-instance test that this process is the running instance.
    if (const char* log = std::getenv("PELMORA_PROBE_LOG")) {
      std::ofstream(log, std::ios::app) << "{\"ready\":true}\n";
    }
    return {};
  };
  auto base = hooks.on_command;
  hooks.on_command = [base, &running](platform::Call& call) {
    if (call.name == "emit") {
      auto sent = running->emit(call.args.value("event", ""),
                                call.args.value("payload", nlohmann::json()).dump());
      if (sent.ok()) {
        call.responder.answer("null");
      } else {
        call.responder.reject(sent.error());
      }
      return true;
    }
    return base(call);
  };
  hooks.on_second_instance = [](platform::Shell& shell, std::vector<std::string> args,
                                std::string cwd) {
    if (const char* log = std::getenv("PELMORA_PROBE_LOG")) {
      std::ofstream(log, std::ios::app)
          << nlohmann::json{{"args", args}, {"cwd", cwd}}.dump() << '\n';
    }
    (void)shell.emit("second-instance", nlohmann::json(args).dump());
  };
  return platform::run_shell_for_automation(config::app_config(), std::move(hooks), argc, argv);
}
