// A test server of this test's own (Xvfb, Xorg with the dummy driver, PulseAudio), started by
// the shared server script and stopped again when the object goes, or when the test dies.
#pragma once

#include <string>

class PrivateServer {
 public:
  // `start` names a function of scripts/lib/servers.sh, e.g. "start_xvfb 640x480x24".
  // `prepare`, when given, runs in the same shell once the server is up, with its address in
  // $address; the server counts as started only when it succeeds.
  explicit PrivateServer(const std::string& start, const std::string& prepare = {});
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // What the start function printed (":5", "unix:/tmp/.../native"); empty when it failed.
  const std::string& address() const { return address_; }

 private:
  int pid_ = -1;
  int keep_alive_ = -1;
  std::string address_;
};

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};
